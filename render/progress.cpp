/*
 * Reports progress in two styles: on a terminal one line is redrawn in place, elsewhere a plain
 * line is printed as further tenths are reached. Both build their wording in text(), and the width
 * of the last drawn line is remembered so that a shorter one can blank out its remains.
 */
#include "progress.h"

#include <algorithm>

namespace qdhost {

namespace {

constexpr int kBarWidth = 20;

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fs", s);
    return buf;
}

}  // namespace

std::string Progress::text(int percent, double elapsed, double remaining, bool bar) {
    char pct[16];
    std::snprintf(pct, sizeof pct, "%3d%%", percent);
    std::string s = "qdrender: ";
    if (bar) {
        // At 37 percent, 37 * 20 / 100 gives 7 marks and 13 dots. The clamp keeps both repeat
        // counts from going negative.
        const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
        s += '[';
        s.append(filled, '#').append(kBarWidth - filled, '.');
        s += "] ";
    }
    s += pct;
    s += "  " + seconds(elapsed) + " elapsed";
    if (remaining >= 0.0) s += "  " + seconds(remaining) + " remaining";
    return s;
}

void Progress::update(int done, int total, double elapsed) {
    // Widened before multiplying, as done * 100 can exceed an int; an empty job counts as
    // complete.
    const int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 100;
    // Nothing is known of the pace before the first unit is done.
    const double remaining = done > 0 ? elapsed * (total - done) / done : -1.0;
    if (terminal_) {
        const std::string s = text(percent, elapsed, remaining, true);
        // Blanks clear what a longer previous line left.
        std::fprintf(out_, "\r%s%s", s.c_str(), std::string(lastWidth_ > s.size() ? lastWidth_ - s.size() : 0, ' ').c_str());
        lastWidth_ = s.size();
        std::fflush(out_);
    } else {
        // A jump from 12 to 47 percent prints just the 40 % line.
        const int tenth = percent / 10;
        if (tenth <= lastTenth_ || percent >= 100) return;  // the 100 % line is finish()'s
        std::fprintf(out_, "%s\n", text(tenth * 10, elapsed, remaining, false).c_str());
        lastTenth_ = tenth;
        std::fflush(out_);
    }
}

void Progress::finish(double elapsed) {
    const std::string s = text(100, elapsed, -1.0, terminal_);
    if (terminal_)
        std::fprintf(out_, "\r%s%s\n", s.c_str(), std::string(lastWidth_ > s.size() ? lastWidth_ - s.size() : 0, ' ').c_str());
    else
        std::fprintf(out_, "%s\n", s.c_str());
    std::fflush(out_);
}

// Wipes the unfinished terminal line and returns the cursor to its start, so that other output
// begins on an empty line. Zeroing the width makes a repeated call do nothing.
void Progress::abandon() {
    if (!terminal_ || lastWidth_ == 0) return;
    std::fprintf(out_, "\r%s\r", std::string(lastWidth_, ' ').c_str());
    lastWidth_ = 0;
    std::fflush(out_);
}

}  // namespace qdhost
