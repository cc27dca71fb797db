/*
 * Pins down the results of the Standard string helpers for numbers, character removal, paths, word
 * search and shortening. Larger sets of inputs sit in tables of cases, whose nonfatal checks print
 * the input, so one run reports each failing row. Helpers that fill an output string are checked
 * for both the text and the return value. The tests share no state and can run in any order.
 */
#include <Standard/std_strings.h>
#include <gtest/gtest.h>

TEST(StdStrings, NumberTests) {
    struct Case {
        const char* text;
        bool isInt;
        bool isFloat;
    };
    // An empty text and a lone sign count as numbers of both kinds. A float may end in a point or
    // an f, but exponents are refused, so "1e5" is neither kind.
    const Case cases[] = {
        {"123", true, true},   {"-7", true, true},    {"+0", true, true},      {"", true, true},
        {"-", true, true},     {"1.5", false, true},  {"12a", false, false},   {"-.5", false, true},
        {"3.", false, true},   {"2.5f", false, true}, {"1.2.3", false, false}, {"1e5", false, false},
        {"2f5", false, false}, {"1-", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Std_IsInt(c.text), c.isInt) << c.text;
        EXPECT_EQ(Std_IsFloat(c.text), c.isFloat) << c.text;
    }
}

TEST(StdStrings, NumberTexts) {
    EXPECT_EQ(Std_FromInt(-120), "-120");
    EXPECT_EQ(Std_FromInt(0), "0");
    EXPECT_EQ(Std_FromInt(999999999), "999999999");
    // The second argument counts significant digits, not decimals: 3.14159 with 4 gives 3.142.
    EXPECT_EQ(Std_FromDouble(3.14159, 4), "3.142");
    EXPECT_EQ(Std_FromDouble(-2.5, 3), "-2.50");
    // The precision rounds first; the decimals after it are zeros.
    EXPECT_EQ(Std_FromDouble(123.456, 4), "123.500");
    // The exponent, 4, has reached the precision, so the result switches to scientific form.
    EXPECT_EQ(Std_FromDouble(12345.6, 4), "1.235E+04");
    EXPECT_EQ(Std_FromDouble(2.0, 0), "2");
    EXPECT_EQ(Std_FromDouble(1.0 / 3.0, 40), "0.33333333333333");
}

TEST(StdStrings, SuppressCharacters) {
    std::string out;
    // The return value is the length of the result: ten characters less two points leave 8. Each
    // call replaces what the output string held before.
    EXPECT_EQ(Std_SuppressPoint("2015.03.02", out), 8);
    EXPECT_EQ(out, "20150302");
    EXPECT_EQ(Std_SuppressPoint("1..2.", out), 2);
    EXPECT_EQ(out, "12");
    EXPECT_EQ(Std_SuppressChar("12:30:00", ':', out), 6);
    EXPECT_EQ(out, "123000");
}

TEST(StdStrings, SuppressFileExtensionCutsTheNameOnly) {
    struct Case {
        const char* path;
        const char* cut;
    };
    // The cut falls at the first point of the name, so "img.mr.dcm" becomes "img". Points in
    // folders are ignored, and so is one that starts the name: ".hidden.cfg" keeps ".hidden".
    const Case cases[] = {
        {"img.mr.dcm", "img"},
        {"/home/u/my.folder/img.dcm", "/home/u/my.folder/img"},
        {"C:\\a.b\\img.dcm", "C:\\a.b\\img"},
        {"/data.v2/noext", "/data.v2/noext"},
        {"/data/.hidden.cfg", "/data/.hidden"},
        {"/data.v2/", "/data.v2/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Std_SuppressFileExtension(c.path, out), int(std::string(c.cut).size())) << c.path;
        EXPECT_EQ(out, c.cut) << c.path;
    }
}

TEST(StdStrings, PathSplitting) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* getPath;
        const char* fileName;
    };
    // Folder and name joined give the path again. The helpers differ on "C:img":
    // Std_GetPathAndName splits after the colon, while Std_GetPath finds no folder.
    // Std_GetFileName cuts at the last point, and returns an empty text for a name without an
    // extension.
    const Case cases[] = {
        {"/data/img.dcm", "/data/", "img.dcm", "/data/", "img"},
        {"C:\\data\\img.mr.dcm", "C:\\data\\", "img.mr.dcm", "C:\\data\\", "img.mr"},
        {"img.dcm", "", "img.dcm", "", "img"},
        {"/data/img", "/data/", "img", "/data/", ""},
        {"/da.ta/img", "/da.ta/", "img", "/da.ta/", ""},
        {"C:img", "C:", "img", "", ""},
    };
    for (const auto& c : cases) {
        // The filler shows that an empty folder was really written, not just left alone.
        std::string folder = "x", name = "x";
        EXPECT_TRUE(Std_GetPathAndName(c.path, &folder, &name));
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(Std_GetPath(c.path), c.getPath) << c.path;
        EXPECT_EQ(Std_GetFileName(c.path), c.fileName) << c.path;
    }
    std::string name;
    EXPECT_TRUE(Std_GetPathAndName("img.dcm", nullptr, &name));
    EXPECT_EQ(name, "img.dcm");
    // An empty path returns false and must leave the outputs as they were.
    std::string untouched = "keep";
    EXPECT_FALSE(Std_GetPathAndName("", &untouched, &untouched));
    EXPECT_EQ(untouched, "keep");
}

TEST(StdStrings, SetCorrectSlashMakesSeparatorsNative) {
    // The string is changed in place and also returned; a null pointer gives an empty text.
    std::string text = "C:\\data\\";
    EXPECT_EQ(Std_SetCorrectSlash(&text), "C:/data/");
    EXPECT_EQ(text, "C:/data/");
    EXPECT_EQ(Std_SetCorrectSlash(nullptr), "");
}

TEST(StdStrings, HasWordMatchesWholeWordsOnly) {
    struct Case {
        const char* words;
        const char* word;
        bool expected;
    };
    // A match must be bounded by spaces or the ends of the list, so a name that is only a prefix
    // or suffix of a longer one fails. Repeated spaces do no harm, and an empty word is not found.
    const Case cases[] = {
        {"GL_ARB_multitexture GL_ARB_vertex_buffer_object", "GL_ARB_multitexture", true},
        {"GL_ARB_multitexture GL_ARB_vertex_buffer_object", "GL_ARB_vertex_buffer_object", true},
        {"GL_ARB_texture_compression_bptc", "GL_ARB_texture_compression", false},
        {"XGL_ARB_multitexture", "GL_ARB_multitexture", false},
        {" GL_A  GL_B ", "GL_B", true},
        {"GL_A GL_B", "", false},
        {"", "GL_A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Std_HasWord(c.words, c.word), c.expected) << c.words << " / " << c.word;
}

TEST(StdStrings, TextStartCutsLongTextsAtACharacter) {
    struct Case {
        std::string text;
        size_t limit;
        std::string expected;
    };
    const std::string long0 = "0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0";
    // The limit counts bytes and excludes the added dots; a text of exactly 40 bytes stays whole.
    // In "ab\xC3\xA9z" a limit of 3 falls inside the two-byte character, so the cut moves back to
    // 2.
    const Case cases[] = {
        {"", 40, ""},
        {"1.5", 40, "1.5"},
        {std::string(40, 'x'), 40, std::string(40, 'x')},
        {long0, 10, "0\\0\\0\\0\\0\\..."},
        {std::string(100000, '7'), 40, std::string(40, '7') + "..."},
        {"ab\xC3\xA9z", 3, "ab..."},          // é would be cut in two
        {"ab\xE6\x97\xA5z", 4, "ab..."},      // so would a three-byte character
        {"ab\xC3\xA9z", 4, "ab\xC3\xA9..."},  // a whole character stays
    };
    for (const Case& c : cases) EXPECT_EQ(Std_TextStart(c.text, c.limit), c.expected) << c.text.substr(0, 50);
}
