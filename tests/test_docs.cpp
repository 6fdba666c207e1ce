// The documentation stays in step with the code: every C and Python sample
// of the programming guide is a piece of the example program it names, so a
// sample cannot show what the built and tested program no longer does.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string source_file(const std::string &relative)
{
    std::ifstream in(std::string(K5216A_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

struct Sample {
    int line;             // line of the opening fence in the guide
    std::string program;  // the example file the marker names
    std::string code;
};

// A sample is a fenced block of the given language; the line above its fence
// is "<!-- examples/... -->", naming the program it is taken from.
std::vector<Sample> samples(const std::string &doc, const std::string &language)
{
    std::vector<Sample> found;
    std::istringstream in(doc);
    std::string line, previous;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line != "```" + language) {
            if (!line.empty())
                previous = line;
            continue;
        }
        Sample s{number, "", ""};
        const std::string open = "<!-- ", close = " -->";
        if (previous.rfind(open, 0) == 0 && previous.size() > open.size() + close.size() &&
            previous.compare(previous.size() - close.size(), close.size(), close) == 0)
            s.program = previous.substr(open.size(), previous.size() - open.size() - close.size());
        while (std::getline(in, line) && line != "```") {
            ++number;
            s.code += line + "\n";
        }
        ++number;
        found.push_back(s);
        previous.clear();
    }
    return found;
}

void expect_samples_from_programs(const std::string &doc_path, const std::string &language)
{
    const std::string doc = source_file(doc_path);
#if defined(_WIN32)
    if (doc.empty())
        GTEST_SKIP() << "the source tree is not reachable from this Windows program";
#endif
    ASSERT_FALSE(doc.empty()) << doc_path;
    const std::vector<Sample> all = samples(doc, language);
    ASSERT_FALSE(all.empty()) << doc_path << " has no " << language << " sample";
    for (const Sample &s : all) {
        SCOPED_TRACE(doc_path + ":" + std::to_string(s.line));
        ASSERT_FALSE(s.program.empty()) << "the sample names no example program (<!-- examples/... -->)";
        EXPECT_TRUE(s.program.rfind("examples/", 0) == 0 || s.program.rfind("python/examples/", 0) == 0)
            << s.program;
        const std::string program = source_file(s.program);
        ASSERT_FALSE(program.empty()) << s.program << " cannot be read";
        EXPECT_NE(program.find(s.code), std::string::npos)
            << "this sample is not a piece of " << s.program << ":\n" << s.code;
    }
}

}  // namespace

TEST(Guide, EveryCSampleIsAPieceOfItsExampleProgram)
{
    expect_samples_from_programs("docs/guide.md", "c");
}

TEST(Guide, EveryPythonSampleIsAPieceOfItsExampleProgram)
{
    expect_samples_from_programs("docs/guide.md", "python");
}

TEST(Guide, SampleParserFindsMarkersAndCode)
{
    const std::vector<Sample> s = samples("text\n<!-- examples/a.c -->\n```c\nint x;\n```\n```c\nbare\n```\n", "c");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].program, "examples/a.c");
    EXPECT_EQ(s[0].code, "int x;\n");
    EXPECT_EQ(s[0].line, 3);
    EXPECT_EQ(s[1].program, "");
    EXPECT_EQ(s[1].code, "bare\n");
}
