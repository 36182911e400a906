// The progress of a render on stderr: on a terminal one bar redrawn in place
// (carriage returns); otherwise, as in a log file, one plain line at every
// tenth. The remaining time appears once there is something to estimate it
// from.
#pragma once

#include <cstdio>
#include <string>

namespace qdhost {

class Progress {
public:
    // `terminal`: redraw one line in place; otherwise print lines.
    Progress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    // `done` of `total` units after `elapsed` seconds; prints what changed.
    void update(int done, int total, double elapsed);
    // The closing line (100 %, the time taken).
    void finish(double elapsed);
    // No closing line: on a terminal the bar is cleared, so that what is
    // printed next (why the work stopped) starts a clean line.
    void abandon();

    // The text of one report, without line ends; `remaining` < 0: unknown.
    static std::string text(int percent, double elapsed, double remaining, bool bar);

private:
    std::FILE* out_;
    bool terminal_;
    int lastTenth_ = 0;
    size_t lastWidth_ = 0;
};

}  // namespace qdhost
