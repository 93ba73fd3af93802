// File names as the tools print them: a name that holds a control character
// (a newline, a carriage return, an escape sequence...) could otherwise
// break a message in two or fake a line of its own ("consistent"), so such a
// name is printed in double quotes with those bytes written as escapes. An
// ordinary name is printed as it is.
#ifndef ZENTAP_INSPECT_QUOTED_NAME_H
#define ZENTAP_INSPECT_QUOTED_NAME_H

#include <string>

// `name` as it is when every byte of it is printable (UTF-8 included) and it
// does not begin with a double quote. Else the name in double quotes, with a
// backslash before a quote or a backslash in it, \n, \r and \t for those
// control characters and \xHH for every byte of the others (C0, DEL, and the
// C1 controls U+0080 to U+009F in UTF-8).
std::string Name_quoted(const std::string& name);

// A line of text whose control characters are written as Name_quoted writes
// them, without adding quotes: a message that may contain a name from
// elsewhere stays one line.
std::string Text_oneLine(const std::string& text);

#endif
