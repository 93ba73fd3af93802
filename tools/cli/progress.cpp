/*
 * Keeps one status line on standard error up to date by rewriting it in place. update() drops
 * calls that come too soon and hands the others to draw(), which shows a bar for a known total and
 * the live text for an unknown one. finish() wipes the line; call it before printing anything else
 * there, so that the text does not land behind the bar.
 */
#include "cli/progress.h"

#include "cli/posix_io.h"

#include <cstdio>

namespace zentap_tool {

namespace {
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

bool Progress_stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string Progress_liveLine(const std::string& label, double elapsedSeconds, uint64_t bytes, uint64_t frames) {
    const uint64_t whole = static_cast<uint64_t>(elapsedSeconds);
    const double rate = elapsedSeconds > 0 ? static_cast<double>(frames) / elapsedSeconds : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "%s %llu:%02u:%02u %llu frames %.1f MiB %.1f fps", label.c_str(),
                  static_cast<unsigned long long>(whole / 3600), static_cast<unsigned>(whole / 60 % 60),
                  static_cast<unsigned>(whole % 60), static_cast<unsigned long long>(frames),
                  static_cast<double>(bytes) / (1024.0 * 1024.0), rate);
    return line;
}

Progress::Progress(const std::string& label, uint64_t total, bool quiet)
    : label_(label),
      total_(total),
      enabled_(!quiet && Progress_stderrIsTerminal()),
      began_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done, uint64_t frames) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once; the interval applies only while a line is on screen.
    if (drawn_ && now - last_ < kRedrawInterval) return;
    last_ = now;
    draw(done, frames);
}

void Progress::drawLive(uint64_t done, uint64_t frames) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    // Erases to the end of the line, since the new text may be shorter than the last.
    std::fprintf(stderr, "\r\033[K%s", Progress_liveLine(label_, elapsed, done, frames).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::draw(uint64_t done, uint64_t frames) {
    if (total_ == 0) {
        drawLive(done, frames);
        return;
    }
    const unsigned percent = total_ == 0 ? 0 : static_cast<unsigned>(done * 100 / total_);
    // 50 of 200 gives 25 percent and 7 filled cells (1500 / 200, truncated), with the arrow in
    // cell 7 counted from 0; at the full total all 30 are filled and no arrow is left.
    const int filled = total_ == 0 ? 0 : static_cast<int>(done * kBarWidth / total_);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '=' : (i == filled ? '>' : ' ');
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3u%% %llu frames", label_.c_str(), bar, percent > 100 ? 100 : percent,
                 static_cast<unsigned long long>(frames));
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    // Does nothing when no line is drawn, so the destructor may follow an explicit call.
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace zentap_tool
