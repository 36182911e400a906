/*
 * Turns a tool's declared options and positionals into parsed values, help text and error messages
 * worded for its user, on top of CLI11. A tool first declares its arguments and usage lines, then
 * calls parse(), which checks the declarations against each other, lets CLI11 fill the caller's
 * variables, and then inspects what CLI11 let through. The declarations live in entries_ and
 * usage_, which the help text, the messages and the checks share. A user's mistake ends as
 * InputError and a mistake in the declarations as std::logic_error. The functions at the end write
 * the standard output and turn its failures into InputError too.
 */
#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/input_error.h"
#include "host/network.h"
#include "node.h"
#include "qd_version.h"
#include "suggest.h"

namespace qdhost {

namespace {

// Help text: lines of at most kWidth characters, option help from column kColumn.
constexpr size_t kWidth = 79;
// An option's left part may take 16 characters and keep two spaces before its help: "--plugins
// DIR" (13) is padded with five, while "--max-evaluations N" (19) gets a line of its own.
constexpr size_t kColumn = 18;

// "" when `text` is a whole number in lo..hi, else what is wrong with it.
std::string wholeNumberProblem(const std::string& text, long lo, long hi) {
    // std::stol stops at the first character it can't use, so `used` tells a whole match from a
    // partial one: "12x" gives 12 with used 2 of 3 and is refused. Leading blanks and a sign are
    // accepted, as std::stol accepts them.
    size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (...) {
        // Text that is no number, or one too large for long, leaves no characters used, so it
        // fails the length comparison below.
        used = 0;
    }
    // The test for empty text is needed: "" also has used equal to its size, 0 to 0.
    if (!text.empty() && used == text.size() && v >= lo && v <= hi) return "";
    return "expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " + quote(text);
}

// Words laid out on lines of at most kWidth characters: the first after
// `first`, the others after `indent`; "\n" in `text` breaks a line.
std::string wrap(const std::string& text, const std::string& first, const std::string& indent) {
    // The first word follows `first` with no space added, so callers put the spacing into `first`
    // and `indent` themselves.
    std::string out, line = first;
    bool lineHasWords = false;
    // Trailing blanks go before the line is stored, so an empty segment under a blank indent gives
    // a truly empty line.
    auto endLine = [&] {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        line = indent;
        lineHasWords = false;
    };
    size_t at = 0;
    // `<=` lets empty text, and the empty piece after a final "\n", still yield one line. The last
    // segment sets `at` to size + 1, which ends the loop.
    while (at <= text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string segment = text.substr(at, end - at);
        for (size_t w = segment.find_first_not_of(' '); w != std::string::npos;) {
            const size_t e = std::min(segment.find(' ', w), segment.size());
            const std::string word = segment.substr(w, e - w);
            // With 75 characters on the line, a word of 3 still fits (75 + 1 + 3 = 79) and one of
            // 4 goes to the next line. A word too long for any line is kept whole and overruns,
            // since a line without words is never ended here.
            if (lineHasWords && line.size() + 1 + word.size() > kWidth) endLine();
            line += (lineHasWords ? " " : "") + word;
            lineHasWords = true;
            w = segment.find_first_not_of(' ', e);
        }
        endLine();
        at = end + 1;
    }
    return out;
}

}  // namespace

int allCores() {
    // hardware_concurrency() may return 0 when the count is unknown; the clamp makes that one
    // thread.
    const int n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, kMaxThreads);
}

std::string versionText(const std::string& tool) {
    // QD_VERSION: project() in the top CMakeLists.txt, through qd_version.h.
    return tool + " " QD_VERSION " (node interface " + qd::kHostVersion + ")";
}

// The result goes through std::stoi, so lo and hi must lie within int: a larger number would pass
// the check and then throw std::out_of_range instead of InputError.
int parseWholeNumber(const std::string& text, const std::string& what, long lo, long hi) {
    const std::string problem = wholeNumberProblem(text, lo, hi);
    if (!problem.empty()) throw InputError(what + ": " + problem);
    return std::stoi(text);
}

// CLI11 takes an empty string from a validator as acceptance and other text as the error, which is
// what wholeNumberProblem returns.
CLI::Validator wholeNumber(long lo, long hi) {
    return CLI::Validator([lo, hi](std::string& s) { return wholeNumberProblem(s, lo, hi); }, "", "whole number");
}

CLI::Validator number(double lo, double hi) {
    // A stream prints bounds in short form, 0.5 and not the 0.500000 of std::to_string.
    auto shown = [](double v) {
        std::ostringstream o;
        o << v;
        return o.str();
    };
    const std::string range = shown(lo) + " to " + shown(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& s) {
            size_t used = 0;
            double v = 0.0;
            try {
                v = std::stod(s, &used);
            } catch (...) {
                used = 0;
            }
            // A "nan" that std::stod accepts is refused here, because both comparisons with it are
            // false.
            if (!s.empty() && used == s.size() && v >= lo && v <= hi) return std::string();
            return "expects a number from " + range + ", got " + quote(s);
        },
        "", "number");
}

CLI::Validator notEmpty(const std::string& what) {
    return CLI::Validator([what](std::string& s) { return s.empty() ? "expects " + what + ", got ''" : ""; }, "",
                          what);
}

CLI::Validator fileName() {
    return notEmpty("a file name");
}

CLI::Validator bitDepth() {
    return CLI::Validator(
        [](std::string& s) {
            // A validator may rewrite its text before CLI11 converts it, so "float" reaches the
            // caller's variable as 32. Typing 32 itself is refused.
            if (s == "float") s = "32";
            else if (s != "8" && s != "16") return "expects 8, 16 or float, got " + quote(s);
            return std::string();
        },
        "", "bit depth");
}

// Alternatives that share one pair of brackets on a usage line. The list must hold at least one
// name, since the first is read to build the item.
UsageItem either(std::initializer_list<const char*> names) {
    UsageItem item(*names.begin());
    item.names.assign(names.begin(), names.end());
    return item;
}

// Shows the item without brackets on its usage line and no more; need() is what makes parse()
// insist on an option.
UsageItem needed(const char* name) {
    UsageItem item(name);
    item.needed = true;
    return item;
}

CommandLine::CommandLine(std::string tool, std::string about, std::string notes)
    : tool_(std::move(tool)), about_(std::move(about)), notes_(std::move(notes)), app_("", tool_) {
    // Unknown options and stray arguments are worded here (checkArguments).
    app_.allow_extras();
    // Their help is help()'s.
    app_.set_help_flag("-h,--help");
    app_.set_version_flag("--version", versionText(tool_));
}

// Records an option for the help and the checks, under the first long name CLI11 reports for it.
// An empty `value` means the option takes none, as for a flag.
CLI::Option* CommandLine::declare(CLI::Option* option, const std::string& value, const std::string& help) {
    auto entry = std::make_unique<Entry>();
    entry->option = option;
    entry->name = option->get_name();
    entry->value = value;
    entry->help = help;
    if (!value.empty()) option->type_name(value);
    // An option takes its own values and no more: the next word is the
    // next argument.
    option->allow_extra_args(false);
    entries_.push_back(std::move(entry));
    return option;
}

CLI::Option* CommandLine::repeatable(const std::string& name, std::vector<std::string>& into,
                                     const std::string& value, const std::string& help) {
    // Each occurrence takes one value and TakeAll gathers them in order: "--plugins a --plugins b"
    // gives a and b, while in "--plugins a b" the b is a separate argument.
    CLI::Option* o = declare(app_.add_option(name, into)->expected(1), value, help);
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    entries_.back()->repeatable = true;
    return o;
}

CLI::Option* CommandLine::flag(const std::string& name, bool& into, const std::string& help) {
    return declare(app_.add_flag(name, into), "", help);
}

// `noun` names the thing in the singular for the complaint about a second one. An entry with empty
// help stands on the usage line but gets no paragraph in the help.
CLI::Option* CommandLine::declarePositional(CLI::Option* option, const std::string& noun, const std::string& help) {
    auto entry = std::make_unique<Entry>();
    entry->option = option;
    entry->name = option->get_name(true);
    entry->help = help;
    entry->noun = noun;
    entry->positional = true;
    entries_.push_back(std::move(entry));
    return option;
}

CLI::Option* CommandLine::positional(const std::string& name, std::string& into, const std::string& noun,
                                     const std::string& help) {
    return declarePositional(app_.add_option(name, into), noun, help);
}

CLI::Option* CommandLine::positionals(const std::string& name, std::vector<std::string>& into,
                                      const std::string& help) {
    return declarePositional(app_.add_option(name, into), "", help);
}

CLI::Option* CommandLine::plugins(std::vector<std::string>& dirs) {
    return repeatable("--plugins", dirs, "DIR",
                      "a plug-in folder (it must exist), searched before the folders of QD_PLUGIN_PATH "
                      "(colon-separated) and the tree's own (../lib/qd/plugins); the first provider of a node "
                      "type wins");
}

CLI::Option* CommandLine::threads(int& threads, const std::string& help) {
    // The callback replaces 0 before storing, so the caller never receives 0 from the command
    // line. It holds a reference, so `threads` must outlive parse().
    CLI::Option* o = app_.add_option_function<int>("--threads", [&threads](const int& n) {
        threads = n == 0 ? allCores() : n;
    });
    o->check(wholeNumber(0, kMaxThreads))->take_last();
    return declare(o, "N", "threads, 1 to " + std::to_string(kMaxThreads) + ", or 0 for all cores; " + help);
}

CLI::Option* CommandLine::evaluationLimit(uint64_t& limit) {
    CLI::Option* o = app_.add_option("--max-evaluations", limit);
    // When the option is repeated the last one counts, and when it is absent `limit` keeps the
    // value it had.
    o->check(wholeNumber(1, static_cast<long>(kMaxEvaluationLimit)))->take_last();
    return declare(o, "N",
                   "the most node evaluations one sample may take, 1 to " + std::to_string(kMaxEvaluationLimit) +
                       " (default: a scene's options.maxEvaluations, else " +
                       std::to_string(kDefaultEvaluationLimit) +
                       "). A node runs once for every path of links from the sample's root down to it; a network "
                       "that could run more is refused when it loads (a qdCache node where paths meet runs what "
                       "it reads once)");
}

// The demand is kept here and not given to CLI11, so that checkArguments can word it, with `why`
// after the option's name.
void CommandLine::need(CLI::Option* option, const std::string& why) {
    for (auto& e : entries_)
        if (e->option == option) {
            e->needed = true;
            e->why = why;
            return;
        }
    throw std::logic_error("CommandLine::need: the option is not declared here");
}

void CommandLine::usage(std::vector<UsageItem> items) {
    usage_.push_back(std::move(items));
}

// The pointer stays good while more options are declared, because entries_ holds each entry
// through a unique_ptr.
const CommandLine::Entry* CommandLine::find(const std::string& name) const {
    for (const auto& e : entries_)
        if (e->name == name) return e.get();
    return nullptr;
}

bool CommandLine::given(const std::string& name) const {
    const Entry* e = find(name);
    if (!e) throw std::logic_error(tool_ + ": no option " + name + " is declared");
    return e->option->count() > 0;
}

// Holds both ways: a name on a usage line must be declared, and a declared argument must be on
// some usage line. usageItem relies on the first when it dereferences find() unchecked.
void CommandLine::checkUsage() const {
    for (const auto& line : usage_)
        for (const UsageItem& item : line)
            for (const std::string& name : item.names)
                if (!find(name)) throw std::logic_error(tool_ + ": the usage names " + name + ", which is not declared");
    for (const auto& e : entries_) {
        bool shown = false;
        for (const auto& line : usage_)
            for (const UsageItem& item : line)
                shown = shown || std::count(item.names.begin(), item.names.end(), e->name) > 0;
        if (!shown) throw std::logic_error(tool_ + ": " + e->name + " is on no usage line");
    }
}

// "[--plugins DIR]...", "--bake WxH", "[TYPE...]", "[--json | --materialx]".
std::string CommandLine::usageItem(const UsageItem& item) const {
    std::string text;
    bool repeatable = false;
    for (const std::string& name : item.names) {
        const Entry& e = *find(name);
        if (!text.empty()) text += " | ";
        text += e.name;
        if (!e.value.empty()) text += " " + e.value;
        if (e.positional && e.option->get_expected_max() > 1) text += "...";
        repeatable = e.repeatable;
    }
    // need() drops the brackets only for an item of a single name; a group of alternatives loses
    // them only through its own `needed`.
    const bool bare = item.needed || (item.names.size() == 1 && find(item.names[0])->needed);
    if (!bare) text = "[" + text + "]";
    return repeatable ? text + "..." : text;
}

std::string CommandLine::help() const {
    checkUsage();
    std::string out;
    const std::string lead = "usage: " + tool_ + " ", other = "       " + tool_ + " ";
    // One round more than there are usage lines: the last adds the line for --help and --version,
    // which is the first line when no usage is declared.
    for (size_t k = 0; k <= usage_.size(); ++k) {
        std::string items;
        if (k < usage_.size())
            for (const UsageItem& item : usage_[k]) {
                std::string text = usageItem(item);
                // Keep each item whole on a line.
                for (char& c : text)
                    if (c == ' ') c = '\x01';
                // wrap() splits at spaces only, so an item such as "[--plugins DIR]..." now counts
                // as one word; the spaces come back once the lines are laid out.
                items += (items.empty() ? "" : " ") + text;
            }
        else
            items = "--help | --version";
        std::string lines = wrap(items, k == 0 ? lead : other, std::string(lead.size(), ' '));
        std::replace(lines.begin(), lines.end(), '\x01', ' ');
        out += lines;
    }
    if (!about_.empty()) out += "\n" + about_;
    if (!out.empty() && out.back() != '\n') out += "\n";
    out += "\n";
    auto entry = [&](const std::string& left, const std::string& help) {
        if (left.size() + 2 <= kColumn) {
            out += wrap(help, left + std::string(kColumn - left.size(), ' '), std::string(kColumn, ' '));
        } else {
            out += left + "\n";
            out += wrap(help, std::string(kColumn, ' '), std::string(kColumn, ' '));
        }
    };
    for (const auto& e : entries_) {
        if (e->positional && e->help.empty()) continue;
        entry(e->name + (e->value.empty() ? "" : " " + e->value), e->help);
    }
    entry("--help", "this text");
    entry("--version", "the version of " + tool_ + " and of the node interface");
    if (!notes_.empty()) out += "\n" + notes_;
    if (out.back() != '\n') out += "\n";
    return out;
}

// Rewords CLI11's complaints about the number of values; other errors keep its text. The colon or
// comma after the name keeps an option from matching a longer one that begins with its name.
std::string CommandLine::message(const CLI::ParseError& error) const {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
        for (const auto& e : entries_) {
            if (e->positional) continue;
            if (what.rfind(e->name + ":", 0) == 0 || what.find(" to " + e->name + ",") != std::string::npos) {
                const int count = e->option->get_items_expected_min();
                if (count <= 1) return e->name + " needs a value";
                return e->name + " needs " + std::to_string(count) + " values: " + e->value;
            }
        }
    }
    return what;
}

// An option of several values stands once, with all of them (CLI11 would
// take "--region 1 2 --region 3 4" as one region).
void CommandLine::checkRepeats(int argc, const char* const* argv) const {
    for (const auto& e : entries_) {
        if (e->positional || e->option->get_items_expected_min() <= 1) continue;
        int occurrences = 0;
        // Stops at "--", after which words are positional. Both spellings count, so "--region 1 2
        // --region=3" holds two occurrences.
        for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; ++k)
            if (argv[k] == e->name || std::string(argv[k]).rfind(e->name + "=", 0) == 0) ++occurrences;
        if (occurrences > 1) throw InputError(e->name + " is given more than once");
    }
}

// The order decides which mistake is reported: unknown and stray arguments come first, so a
// mistyped needed option is called unknown, with a suggestion if there is one, and not missing.
void CommandLine::checkArguments(int argc, const char* const* argv) const {
    std::vector<std::string> options;
    for (const auto& e : entries_)
        if (!e->positional) options.push_back(e->name);
    options.insert(options.end(), {"--help", "--version"});
    const Entry* positional = nullptr;
    for (const auto& e : entries_)
        if (e->positional) positional = e.get();
    bool marker = false;  // past "--": every argument is positional
    for (const std::string& arg : app_.remaining()) {
        if (arg == "--" && !marker) {
            marker = true;
            continue;
        }
        // A lone "-" is no option and falls through to the stray arguments.
        if (!marker && arg.size() > 1 && arg[0] == '-') {
            // Cut at "=" so that the name alone is quoted and compared: "--sampels=4" is looked up
            // as "--sampels".
            const std::string option = arg.substr(0, arg.find('='));
            const std::string near = didYouMean(option, options);
            throw InputError("unknown option " + quote(option) + (near.empty() ? " (see " + tool_ + " --help)" : near));
        }
        if (positional && !positional->noun.empty())
            throw InputError("more than one " + positional->noun + " given: " + quote(arg));
        throw InputError("unexpected argument " + quote(arg) + " (see " + tool_ + " --help)");
    }
    checkRepeats(argc, argv);
    for (const auto& e : entries_) {
        const int count = e->option->get_items_expected_min();
        // A count of 0 means the option was not given, which is for the next loop to judge.
        if (!e->positional && count > 1 && e->option->count() > 0 && e->option->count() != static_cast<size_t>(count))
            throw InputError(e->name + " needs " + std::to_string(count) + " values: " + e->value);
    }
    for (const auto& e : entries_) {
        if (!e->needed || e->option->count() > 0) continue;
        if (e->positional) throw InputError("no " + e->name + " given (see " + tool_ + " --help)");
        throw InputError(e->name + (e->value.empty() ? "" : " " + e->value) + " is needed" +
                         (e->why.empty() ? "" : ": " + e->why));
    }
}

// Returns false once help or version has been printed; the standard output is closed by then, so
// the caller should just exit. The catches for those two must precede ParseError, their base
// class.
bool CommandLine::parse(int argc, const char* const* argv) {
    checkUsage();
    try {
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        writeStdout(help());
        closeStdout();
        return false;
    } catch (const CLI::CallForVersion& version) {
        writeStdout(std::string(version.what()) + "\n");
        closeStdout();
        return false;
    } catch (const CLI::ParseError& e) {
        // A repeated option can be what upset CLI11, so that is reported in preference to a
        // message about value counts.
        checkRepeats(argc, argv);
        throw InputError(message(e));
    }
    checkArguments(argc, argv);
    return true;
}

namespace {
[[noreturn]] void stdoutFailed(int error) {
    throw InputError(std::string("cannot write the standard output: ") +
                     (error ? std::strerror(error) : "write error"));
}
}  // namespace

void writeStdout(std::string_view text) {
    // Cleared so that a short write that sets no errno is reported as "write error" and not with
    // the reason of some older failure. Success may only mean that the text is buffered.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) stdoutFailed(errno);
}

// Sees only writes already attempted: text still in the buffer has not failed yet.
void checkStdout() {
    if (std::ferror(stdout)) stdoutFailed(errno);
}

// Call it last, as stdout can't be used afterwards. A full disk often shows only at the flush,
// when the buffered text really goes out.
void closeStdout() {
    errno = 0;
    const int flushed = std::fflush(stdout);
    const int error = errno;
    // An earlier write that failed leaves the error flag.
    if (flushed != 0 || std::ferror(stdout)) stdoutFailed(error);
    // Closing can still fail after a good flush, as on some network file systems.
    if (std::fclose(stdout) != 0) stdoutFailed(errno);
}

}  // namespace qdhost
