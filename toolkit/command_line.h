// The tools' command lines, on CLI11. Each option is declared once, on the
// tool's CommandLine: its name, the name of its value, its help and its
// checks. The help text (usage lines, then every option) and the messages
// about bad arguments come from those declarations. Every tool has --help,
// --version, --plugins and --threads, declared here.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qdhost {

// The most worker threads any tool runs (thread indices are 8-bit).
constexpr int kMaxThreads = 255;
// What "all cores" (--threads 0, options.threads 0) comes to: the
// processor's threads, at most kMaxThreads.
int allCores();

// "<tool> <project version> (node interface <version>)", for --version.
std::string versionText(const std::string& tool);

// Checks of option values. CLI11 puts the option's name before their
// message: "--size: expects a whole number from 8 to 4096, got '2'".
CLI::Validator wholeNumber(long lo, long hi);
// A finite number in lo..hi: "expects a number from lo to hi, got 'x'".
CLI::Validator number(double lo, double hi);
// Not empty: "expects <what>, got ''" otherwise (`what`: "a file name").
CLI::Validator notEmpty(const std::string& what);
// notEmpty("a file name").
CLI::Validator fileName();
// A bit depth, "8", "16" or "float"; "float" becomes "32".
CLI::Validator bitDepth();

// A whole number in lo..hi; InputError "<what>: expects a whole number
// from lo to hi, got 'x'" otherwise.
int parseWholeNumber(const std::string& text, const std::string& what, long lo, long hi);

// One item of a usage line: an option or positional argument by its name,
// shown as declared ("[--threads N]", "[--plugins DIR]...", "NETWORK.json"),
// or alternatives ("[--json | --materialx]").
struct UsageItem {
    UsageItem(const char* name) : names{name} {}
    std::vector<std::string> names;
    bool needed = false;  // shown without brackets
};
// Alternatives, at most one of which is given.
UsageItem either(std::initializer_list<const char*> names);
// What this form of the command needs.
UsageItem needed(const char* name);

class CommandLine {
public:
    // `about` follows the usage lines in the help, `notes` the options;
    // both are preformatted text.
    CommandLine(std::string tool, std::string about, std::string notes = "");
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    const std::string& tool() const { return tool_; }

    // An option with one value, named `value` in the help; given twice, the
    // last one holds.
    template <class T>
    CLI::Option* option(const std::string& name, T& into, const std::string& value, const std::string& help) {
        return declare(app_.add_option(name, into)->take_last(), value, help);
    }
    // An option with `count` values ("X0 Y0 X1 Y1"), given at most once.
    template <class T>
    CLI::Option* values(const std::string& name, std::vector<T>& into, int count, const std::string& value,
                        const std::string& help) {
        return declare(app_.add_option(name, into)->expected(count), value, help);
    }
    // An option that may be given again and again, each value added to `into`.
    CLI::Option* repeatable(const std::string& name, std::vector<std::string>& into, const std::string& value,
                            const std::string& help);
    CLI::Option* flag(const std::string& name, bool& into, const std::string& help);
    // A positional argument; `noun` names it in "more than one scene given".
    CLI::Option* positional(const std::string& name, std::string& into, const std::string& noun,
                            const std::string& help);
    // Positional arguments, any number of them.
    CLI::Option* positionals(const std::string& name, std::vector<std::string>& into, const std::string& help);

    // --plugins DIR, repeatable.
    CLI::Option* plugins(std::vector<std::string>& dirs);
    // --threads N: 1 to kMaxThreads, or 0 for allCores(), which `threads`
    // then holds. `help` says what the threads do; absent, `threads` keeps
    // what it held.
    CLI::Option* threads(int& threads, const std::string& help);
    // --max-evaluations N: the most node evaluations one sample may take,
    // 1 to kMaxEvaluationLimit (Network::setEvaluationLimit); absent,
    // `limit` keeps what it held (0: a scene's options.maxEvaluations, else
    // kDefaultEvaluationLimit).
    CLI::Option* evaluationLimit(uint64_t& limit);

    // Makes `option` one the tool needs: absent, it is "<name> <VALUE> is
    // needed: <why>" ("no <name> given" for a positional argument).
    void need(CLI::Option* option, const std::string& why);

    // Adds a usage line. Every declared option appears on one; a name that
    // is not declared is a programming error (std::logic_error).
    void usage(std::vector<UsageItem> items);

    // Parses the arguments. False when --help or --version was asked for:
    // the text is on standard output, checked and closed, and the tool ends
    // with status 0. Bad arguments are one InputError naming the option.
    bool parse(int argc, const char* const* argv);

    // Whether the option (by its name) was given.
    bool given(const std::string& name) const;

    // The help text: usage lines, `about`, every option, `notes`.
    std::string help() const;

private:
    struct Entry {
        CLI::Option* option;
        std::string name, value, help, noun, why;
        bool positional = false, repeatable = false, needed = false;
    };
    CLI::Option* declare(CLI::Option* option, const std::string& value, const std::string& help);
    CLI::Option* declarePositional(CLI::Option* option, const std::string& noun, const std::string& help);
    const Entry* find(const std::string& name) const;
    std::string usageItem(const UsageItem& item) const;
    std::string message(const CLI::ParseError& error) const;
    void checkRepeats(int argc, const char* const* argv) const;
    void checkArguments(int argc, const char* const* argv) const;
    void checkUsage() const;

    std::string tool_, about_, notes_;
    CLI::App app_;
    std::vector<std::unique_ptr<Entry>> entries_;  // in declaration order
    std::vector<std::vector<UsageItem>> usage_;
};

// Writes all of `text` to standard output; InputError when it cannot.
void writeStdout(std::string_view text);
// InputError when a write to standard output (printf, say) has failed since
// it was opened; call it right after the writes, while errno tells why.
void checkStdout();
// Flushes and closes standard output, checking both (a full disk, a closed
// pipe): InputError "cannot write the standard output: <why>". Every tool
// calls it before it reports success.
void closeStdout();

}  // namespace qdhost
