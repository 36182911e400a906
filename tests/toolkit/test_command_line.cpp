// The tools' command-line layer: help text made from the declarations, and
// one clear message for each kind of bad argument.
#include <stdexcept>

#include "toolkit/command_line.h"
#include "testing.h"

namespace {

using qdhost::CommandLine;

// A tool with one option of each kind.
struct Tool {
    // The constructor hands these variables to cli, and parsing writes into them, so they have to
    // live as long as cli is used.
    std::string scene, output, info;
    std::vector<std::string> plugins;
    std::vector<int> region;
    // -1 lies outside the accepted 0 to 255, so a caller can tell that --threads was not given.
    int threads = -1, bitDepth = 0;
    bool quiet = false;
    CommandLine cli{"qdtool", "Does what a tool does.\n", "Notes at the end.\n"};

    // The order of the declarations is the order of the descriptions in the help text, while the
    // order of names passed to usage() is that of the usage line. That is why SCENE.json is
    // described first but stands last in the usage.
    Tool() {
        cli.positional("SCENE.json", scene, "scene", "the scene");
        cli.plugins(plugins);
        cli.threads(threads, "the render's");
        // The check applies to each of the four values: 1 2 3 100 is refused for its last one.
        cli.values("--region", region, 4, "X0 Y0 X1 Y1", "the pixels to render")->check(qdhost::wholeNumber(0, 99));
        cli.option("--output", output, "FILE", "the image, in the format its extension names; any of them")
            ->check(qdhost::fileName());
        // The transform replaces the typed word before it is stored in the int, so "float" arrives
        // as 32.
        cli.option("--bit-depth", bitDepth, "8|16|float", "bits")->transform(qdhost::bitDepth());
        cli.flag("--quiet", quiet, "no progress");
        // A needed option stands without brackets in the usage line. The second text ends the
        // message given when it is missing: "--info FILE is needed: the tables qdinfo writes".
        cli.need(cli.option("--info", info, "FILE", "the tables"), "the tables qdinfo writes");
        cli.usage({"--plugins", "--threads", "--region", "--output", "--bit-depth", "--quiet", "--info",
                   "SCENE.json"});
    }

    // "" when the arguments parse, else the message.
    std::string parse(std::vector<std::string> args) {
        // The program name takes the place of argv[0]. It has to go in before the pointers below
        // are collected, since inserting moves the strings and would leave earlier pointers
        // dangling.
        args.insert(args.begin(), "qdtool");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        try {
            EXPECT_TRUE(cli.parse(static_cast<int>(argv.size()), argv.data()));
            // Only InputError becomes a message; an exception of another type leaves this helper
            // and fails the test.
            return "";
        } catch (const qdhost::InputError& e) {
            return e.what();
        }
    }
};

TEST(CommandLine, HelpComesFromTheDeclarations) {
    Tool t;
    // The usage wraps between whole items, with later lines indented under the first option: the
    // second line ends at 76 columns, and adding [SCENE.json] would make it 89. Descriptions start
    // after 18 columns, so "--region X0 Y0 X1 Y1", itself 20 wide, puts its description on the
    // next line.
    EXPECT_EQ(t.cli.help(),
              "usage: qdtool [--plugins DIR]... [--threads N] [--region X0 Y0 X1 Y1]\n"
              "              [--output FILE] [--bit-depth 8|16|float] [--quiet] --info FILE\n"
              "              [SCENE.json]\n"
              "       qdtool --help | --version\n"
              "\n"
              "Does what a tool does.\n"
              "\n"
              "SCENE.json        the scene\n"
              "--plugins DIR     a plug-in folder (it must exist), searched before the folders\n"
              "                  of QD_PLUGIN_PATH (colon-separated) and the tree's own\n"
              "                  (../lib/qd/plugins); the first provider of a node type wins\n"
              "--threads N       threads, 1 to 255, or 0 for all cores; the render's\n"
              "--region X0 Y0 X1 Y1\n"
              "                  the pixels to render\n"
              "--output FILE     the image, in the format its extension names; any of them\n"
              "--bit-depth 8|16|float\n"
              "                  bits\n"
              "--quiet           no progress\n"
              "--info FILE       the tables\n"
              "--help            this text\n"
              "--version         the version of qdtool and of the node interface\n"
              "\n"
              "Notes at the end.\n");

    // Alternatives, repeated positionals and a second form.
    std::vector<std::string> types;
    bool json = false, materialx = false;
    CommandLine cli("qdlist", "Lists.\n");
    cli.positionals("TYPE", types, "");
    cli.flag("--json", json, "as JSON");
    cli.flag("--materialx", materialx, "as MaterialX");
    // either() puts its options into one pair of brackets, and each further call of usage() adds a
    // line of its own. On the second line needed() drops the brackets around --json, though it was
    // declared as an ordinary flag.
    cli.usage({qdhost::either({"--json", "--materialx"}), "TYPE"});
    cli.usage({qdhost::needed("--json")});
    // The usage block ends at the first blank line, so only that part is compared.
    EXPECT_EQ(cli.help().substr(0, cli.help().find("\n\n")),
              "usage: qdlist [--json | --materialx] [TYPE...]\n"
              "       qdlist --json\n"
              "       qdlist --help | --version");
}

// The usage line is checked against the declarations when the help text is made, not when usage()
// is called. A mismatch is a mistake in the tool rather than in its input, hence logic_error and
// not InputError. The first tool leaves out the declared --b, the second lists --c, which was not
// declared.
TEST(CommandLine, UsageLinesNameEveryDeclaredOptionAndNothingElse) {
    bool a = false, b = false;
    CommandLine unlisted("qdtool", "");
    unlisted.flag("--a", a, "a");
    unlisted.flag("--b", b, "b");
    unlisted.usage({"--a"});
    EXPECT_THROW(unlisted.help(), std::logic_error);
    CommandLine unknown("qdtool", "");
    unknown.flag("--a", a, "a");
    unknown.usage({"--a", "--c"});
    EXPECT_THROW(unknown.help(), std::logic_error);
}

TEST(CommandLine, GoodArgumentsLandInTheirVariables) {
    Tool t;
    // Repeating an option has a different effect by kind: --plugins collects its values in order,
    // --output keeps the last, and --region may be given only once. The lone "-" is taken as the
    // value of --info, not as an option.
    ASSERT_EQ(t.parse({"--plugins", "a", "--output", "x.png", "--region", "1", "2", "3", "4", "--plugins", "b",
                       "--output", "y.exr", "--bit-depth", "float", "--quiet", "--info", "-", "s.json"}),
              "");
    EXPECT_EQ(t.plugins, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.output, "y.exr");  // the last one holds
    EXPECT_EQ(t.region, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(t.bitDepth, 32);
    EXPECT_TRUE(t.quiet);
    EXPECT_EQ(t.info, "-");
    EXPECT_EQ(t.scene, "s.json");
    EXPECT_EQ(t.threads, -1);  // not given: as it was
    EXPECT_TRUE(t.cli.given("--quiet"));
    EXPECT_FALSE(t.cli.given("--threads"));

    // The typed 0 is replaced by the core count while parsing, so the variable holds a usable
    // number from 1 to kMaxThreads. A new Tool is used for each parse, so that no values carry
    // over.
    Tool zero;
    ASSERT_EQ(zero.parse({"--threads", "0", "--info", "i"}), "");
    EXPECT_EQ(zero.threads, qdhost::allCores());
    EXPECT_GE(zero.threads, 1);
    EXPECT_LE(zero.threads, qdhost::kMaxThreads);
    Tool most;
    ASSERT_EQ(most.parse({"--threads", "255", "--info", "i"}), "");
    EXPECT_EQ(most.threads, 255);
    // After "--" an argument that looks like an option is the scene.
    Tool marked;
    ASSERT_EQ(marked.parse({"--info", "i", "--", "-odd.json"}), "");
    EXPECT_EQ(marked.scene, "-odd.json");
}

TEST(CommandLine, EachBadArgumentIsOneMessageNamingIt) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Several cases also lack the needed --info, yet the message is about the unknown option or
    // the short --region, so those are reported before a missing option. For --outptu=x.png the
    // part from "=" on is left out of the name. In the case with --region 1 2 and --region 3 4 the
    // values add up to four, so counting them alone would not find the repetition.
    const Case cases[] = {
        {{"--treads", "4"}, "unknown option '--treads' (did you mean '--threads'?)"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (see qdtool --help)"},
        {{"--outptu=x.png"}, "unknown option '--outptu' (did you mean '--output'?)"},
        {{"-x", "--info", "i"}, "unknown option '-x' (see qdtool --help)"},
        {{"--info", "i", "a.json", "b.json"}, "more than one scene given: 'b.json'"},
        {{"--info", "i", "--output"}, "--output needs a value"},
        {{"--info", "i", "--output", ""}, "--output: expects a file name, got ''"},
        {{"--info", "i", "--threads", "256"}, "--threads: expects a whole number from 0 to 255, got '256'"},
        {{"--info", "i", "--threads", "-1"}, "--threads: expects a whole number from 0 to 255, got '-1'"},
        {{"--info", "i", "--threads", "2x"}, "--threads: expects a whole number from 0 to 255, got '2x'"},
        {{"--info", "i", "--threads", "0x10"}, "--threads: expects a whole number from 0 to 255, got '0x10'"},
        {{"--info", "i", "--threads", ""}, "--threads: expects a whole number from 0 to 255, got ''"},
        {{"--info", "i", "--bit-depth", "12"}, "--bit-depth: expects 8, 16 or float, got '12'"},
        {{"--info", "i", "--region", "1", "2", "3"}, "--region needs 4 values: X0 Y0 X1 Y1"},
        // Another option after too few values (CLI11 alone would take three).
        {{"--region", "1", "2", "3", "--info", "i"}, "--region needs 4 values: X0 Y0 X1 Y1"},
        {{"--info", "i", "--region", "1", "2", "--region", "3", "4"}, "--region is given more than once"},
        {{"--info", "i", "--region", "1", "2", "3", "4", "--region", "5", "6", "7", "8"},
         "--region is given more than once"},
        {{"--info", "i", "--region", "1", "2", "3", "100"}, "--region: expects a whole number from 0 to 99, got '100'"},
        {{"s.json"}, "--info FILE is needed: the tables qdinfo writes"},
    };
    for (const Case& c : cases) {
        // A failed parse may already have stored some values, so each case starts from a new Tool.
        Tool t;
        EXPECT_EQ(t.parse(c.args), c.message) << c.args[0];
    }
}

}  // namespace
