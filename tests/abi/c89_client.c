/* The public header in a C89 client: it compiles without C99 (no inline,
 * no // comments) and names the result codes. */
#include <stdio.h>
#include <string.h>

#include "zentap.h"

int main(void) {
    const int ok = strcmp(Zentap_resultName(ZENTAP_ERR_QRF_LENGTH), "ZENTAP_ERR_QRF_LENGTH") == 0 &&
                   strcmp(Zentap_resultName(ZENTAP_STARTED), "ZENTAP_STARTED") == 0;
    puts(ok ? "c89 client: result names" : "c89 client: wrong result names");
    return ok ? 0 : 1;
}
