// Property answers of both plug-ins: a table of (code, index) -> answer for
// the file, its fields and large fields, the sets with their effects, and
// the key properties of a key the host describes.
#include "core/properties.h"
#include "tests/ascii_fixture.h"

namespace {

using x9host::Declaration;
using x9host::FieldLayout;
using x9host::Plugin;
using x9test::DriverTest;
using x9test::readFile;
using x9test::writeFile;

// Four fields, which the tables below address by the 1-based indexes 1 to 4 in this order: a
// 14-byte group whose two level-2 members, STREET (10 bytes, one dimension of 2) and CITY (4
// bytes), fill it exactly, then a 4-byte decimal AMOUNT with 2 places at offset 0.
std::vector<FieldLayout> sampleFields() {
    FieldLayout address;
    address.type = 22;
    address.size = 14;
    address.groups = 2;
    address.name = "ADDRESS";
    address.label = "Address";
    FieldLayout street;
    street.size = 10;
    street.level = 2;
    street.dimensions = {2};
    street.name = street.label = "STREET";
    FieldLayout city;
    city.size = 4;
    city.level = 2;
    city.name = "CITY";
    city.label = "City";
    FieldLayout amount;  // a decimal over the group: the text driver takes it as an overlay
    amount.type = 10;
    amount.size = 4;
    amount.offset = 0;
    amount.places = 2;
    amount.name = "AMOUNT";
    return {address, street, city, amount};
}

// The plug-in is reached through a function call each time it is used, not through a stored
// reference.
struct PluginCase {
    const char* name;
    const Plugin& (*plugin)();
};
// The name also chooses the expected column: "DOS" takes GetCase::dos, any other name takes
// GetCase::ascii.
const PluginCase kPlugins[] = {{"DOS", x9test::dosPlugin}, {"ASCII", x9test::asciiPlugin}};

class PropertyTest : public DriverTest {
  protected:
    // Writes a fresh ten-byte file, declares it with the sample fields, opens it in mode 0x12 and
    // expects no error. The driver string and owner given here come back as the answers to codes
    // 29460 and 29461. The caller owns the declaration and must pass it to releaseDeclaration.
    std::unique_ptr<Declaration> openSample(const Plugin& plugin) {
        writeFile(dir.file("p.dat"), "0123456789");
        x9host::DeclarationParams params;
        params.fileName = dir.file("p.dat");
        params.fields = sampleFields();
        params.driverString = "/QUICKSCAN=ON";
        params.owner = "ME";
        params.attributes = kDeclCreateAllowed | 0x08;
        auto decl = std::make_unique<Declaration>(params);
        EXPECT_EQ(x9host::callDriver(plugin, *decl, Open, {0x12}).err, 0);
        return decl;
    }
    static std::string get(const Plugin& plugin, Declaration& decl, int32_t code, intptr_t index,
                           int32_t* error = nullptr) {
        auto r = x9host::callDriver(plugin, decl, GetProperty, {index}, {std::to_string(code)});
        if (error) *error = r.err;
        return r.str.value_or("<none>");
    }
    // The strings go in the order value, then code, and only the error is kept.
    static int32_t set(const Plugin& plugin, Declaration& decl, int32_t code, intptr_t index,
                       const std::string& value) {
        return x9host::callDriver(plugin, decl, SetProperty, {index}, {value, std::to_string(code)})
            .err;
    }
};

// One expected answer per plug-in; an empty string means an empty answer, not a missing one.
struct GetCase {
    int32_t code;
    intptr_t index;
    std::string dos;
    std::string ascii;
};

// Index 0 asks about the file, 1 to 4 about the sample fields and negative indexes about large
// fields. Codes the drivers do not know, such as 12345, are expected to answer "" with error 0.
std::vector<GetCase> getCases() {
    return {
        // The file.
        {29453, 0, "DOS", "ASCII"},
        {29458, 0, "4", "4"},
        {29455, 0, "0", "0"},
        {29456, 0, "0", "0"},
        {29457, 0, "0", "0"},
        {29459, 0, "", ""},
        {29465, 0, "1", "1"},
        {31942, 0, "1", "1"},
        {29464, 0, "", ""},
        {31893, 0, "", ""},
        {29460, 0, "/QUICKSCAN=ON", "/QUICKSCAN=ON"},
        {29461, 0, "ME", "ME"},
        {29463, 0, "", ""},
        {29481, 0, "", ""},
        {29441, 0, "0", "0"},
        {29443, 0, "", ""},
        {29444, 0, "", ""},
        {29445, 0, "", ""},
        {29446, 0, "", ""},
        {29447, 0, "0", "0"},
        {29454, 0, "", ""},
        {29508, 0, "", ""},
        {29510, 0, "", ""},
        {29511, 0, "10", "10"},
        {29440, 0, "", ""},
        {31935, 0, "", ""},
        {12345, 0, "", ""},
        // What the driver offers: the index is the code looked up.
        {29512, 31, "1", ""},
        {29512, 32, "1", ""},
        {29512, 72, "1", "1"},
        {29512, 95, "", ""},
        {29513, 10, "1", ""},
        {29513, 18, "1", "1"},
        {29513, 22, "1", "1"},
        {29513, 12, "", ""},
        {29512, -1, "", ""},
        // Fields.
        {29458, 1, "2", "2"},
        {29458, 2, "1", "1"},
        {29462, 1, "ADDRESS", "ADDRESS"},
        {29462, 2, "", ""},
        {29463, 2, "STREET", "STREET"},
        {29462, 3, "CITY", "CITY"},
        {29463, 3, "City", "City"},
        {29474, 4, "2", ""},
        {29474, 3, "", ""},
        {29475, 2, "2", "2"},
        {29475, 3, "0", "0"},
        {29476, 4, "1", "1"},
        {29476, 3, "0", "0"},
        {31745, 3, "STRING", "STRING"},
        {31745, 4, "DECIMAL", "DECIMAL"},
        {31929, 2, "10", "10"},
        {31929, 1, "14", "14"},
        {29462, 5, "", ""},
        {31851, 1, "", ""},
        // Large fields: the host made none.
        {29462, -1, "", ""},
        {31929, -1, "", ""},
    };
}

// Every case on both plug-ins must give its column's answer and error 0.
TEST_F(PropertyTest, AnswersByCodeAndIndex) {
    for (const PluginCase& p : kPlugins) {
        auto decl = openSample(p.plugin());
        for (const GetCase& c : getCases()) {
            SCOPED_TRACE(std::string(p.name) + " code " + std::to_string(c.code) + " index " +
                         std::to_string(c.index));
            int32_t error = -1;
            EXPECT_EQ(get(p.plugin(), *decl, c.code, c.index, &error),
                      std::string(p.name) == "DOS" ? c.dos : c.ascii);
            EXPECT_EQ(error, 0);
        }
        // The path depends on the temporary folder, so it is checked here and not in the table.
        EXPECT_EQ(get(p.plugin(), *decl, 29462, 0), dir.file("p.dat"));
        x9host::releaseDeclaration(p.plugin(), *decl);
    }
}

// Each set is checked through what it changes, either in the block or in what a later get answers.
TEST_F(PropertyTest, SetsChangeWhatTheyName) {
    for (const PluginCase& p : kPlugins) {
        SCOPED_TRACE(p.name);
        const Plugin& plugin = p.plugin();
        auto decl = openSample(plugin);
        Drv_FCB& fcb = *decl->block();
        // Code 29441 refuses the set with 80, while an unknown code is accepted with 0.
        EXPECT_EQ(set(plugin, *decl, 29441, 0, "1"), 80);
        EXPECT_EQ(set(plugin, *decl, 12345, 0, "1"), 0);
        EXPECT_EQ(set(plugin, *decl, 29460, 0, "/X"), 0);
        EXPECT_EQ(set(plugin, *decl, 29461, 0, "YOU"), 0);
        // The two string sets have left bits 0x2 and 0x4; the file name set below adds 0x1, which
        // makes 0x7.
        EXPECT_EQ(int32_t{fcb.changedStrings}, 0x6);
        EXPECT_EQ(get(plugin, *decl, 29460, 0), "/X");
        EXPECT_EQ(get(plugin, *decl, 29461, 0), "YOU");
        EXPECT_EQ(set(plugin, *decl, 29462, 0, "other.dat"), 0);
        EXPECT_EQ(int32_t{fcb.changedStrings}, 0x7);
        EXPECT_EQ(get(plugin, *decl, 29462, 0), "other.dat");
        // The value reads back as a flag: "7" gives "1" and "0" gives "".
        EXPECT_EQ(set(plugin, *decl, 29464, 0, "7"), 0);
        EXPECT_EQ(get(plugin, *decl, 29464, 0), "1");
        EXPECT_EQ(set(plugin, *decl, 29464, 0, "0"), 0);
        EXPECT_EQ(get(plugin, *decl, 29464, 0), "");
        // "258" leaves 2 in traceDetails, while the property reads back as "1".
        EXPECT_EQ(set(plugin, *decl, 29481, 0, "258"), 0);
        EXPECT_EQ(fcb.traceDetails, 2);
        EXPECT_EQ(get(plugin, *decl, 29481, 0), "1");
        EXPECT_EQ(set(plugin, *decl, 29462, 3, "TOWN"), 0);
        EXPECT_EQ(get(plugin, *decl, 29462, 3), "TOWN");
        EXPECT_EQ(set(plugin, *decl, 29463, 3, "Town"), 0);  // labels cannot be set
        EXPECT_EQ(get(plugin, *decl, 29463, 3), "City");
        x9host::releaseDeclaration(plugin, *decl);
    }
}

// A value to set, whether bit 0x8000 of stateFlags is expected after it, and the value99 expected
// after it.
struct PriorityStep {
    std::string value;
    bool flipped;
    int16_t stored;
};

// The expected values are 101 - v held to 1..100: 40 gives 61, 1 gives 100, 250 (-149) gives 1 and
// -5 (106) gives 100. "0" and "abc" leave 100. Bit 0x8000 alternates over the nonzero values, the
// repeated 40 included, and stays clear after "0", "0" and "abc".
TEST_F(PropertyTest, Property29446FlipsAndStores101MinusV) {
    const Plugin& plugin = x9test::asciiPlugin();
    auto decl = openSample(plugin);
    const std::vector<PriorityStep> steps = {
        {"250", true, 1}, {"-5", false, 100}, {"40", true, 61},  {"40", false, 61},
        {"1", true, 100}, {"0", false, 100},  {"0", false, 100}, {"abc", false, 100},
    };
    for (const PriorityStep& step : steps) {
        SCOPED_TRACE("value " + step.value);
        EXPECT_EQ(set(plugin, *decl, 29446, 0, step.value), 0);
        EXPECT_EQ((decl->block()->stateFlags & 0x8000) != 0, step.flipped);
        EXPECT_EQ(int16_t{decl->block()->value99}, step.stored);
    }
    // These fields are set by hand; with bit 0x4000 set, 29446 is expected to answer "1" and 29447
    // to answer value101 itself.
    decl->block()->stateFlags |= 0x4000;
    decl->block()->value101 = -3;
    EXPECT_EQ(get(plugin, *decl, 29446, 0), "1");
    EXPECT_EQ(get(plugin, *decl, 29447, 0), "-3");
    x9host::releaseDeclaration(plugin, *decl);
}

TEST_F(PropertyTest, TraceFileAndTraceLine) {
    const Plugin& plugin = x9test::dosPlugin();
    auto decl = openSample(plugin);
    std::string trace = dir.file("trace.log");
    // Setting 29443 names the trace file, and 29442 then writes its text to it as a line ending in
    // CR LF.
    EXPECT_EQ(set(plugin, *decl, 29443, 0, trace), 0);
    EXPECT_EQ(get(plugin, *decl, 29443, 0), trace);
    EXPECT_EQ(set(plugin, *decl, 29442, 0, "hello"), 0);
    EXPECT_NE(readFile(trace).find("hello\r\n"), std::string::npos);
    // An empty name turns tracing off, which traceOn shows.
    EXPECT_EQ(set(plugin, *decl, 29443, 0, ""), 0);
    EXPECT_EQ(get(plugin, *decl, 29443, 0), "");
    EXPECT_EQ(decl->block()->traceOn, 0);
    x9host::releaseDeclaration(plugin, *decl);
}

TEST_F(PropertyTest, LargeFieldsSkipHiddenOnesAndTakeValuesThroughTheHost) {
    for (const PluginCase& p : kPlugins) {
        SCOPED_TRACE(p.name);
        const Plugin& plugin = p.plugin();
        auto decl = openSample(plugin);
        char names[][8] = {"HIDDEN", "MEMO", "PHOTO"};
        char labels[][8] = {"Hidden", "Memo", "Photo"};
        uint8_t memo[6] = {'n', 'o', 't', 'e', 's', '!'};
        // One hidden entry, one flagged as reported that holds six bytes of contents, and one with
        // a size but no contents pointer.
        std::vector<drv::LargeFieldDesc> table = {
            {names[0], labels[0], nullptr, 0, drv::kLargeFieldHidden, 0},
            {names[1], labels[1], memo, 6, drv::kLargeFieldReported, 0},
            {names[2], labels[2], nullptr, 1000, 0, 0},
        };
        decl->block()->largeFieldTable = table.data();
        decl->block()->largeFieldCount = 3;
        // The tests below show that negative indexes count only the entries that are not hidden:
        // -1 is MEMO, -2 is PHOTO and -3 finds nothing.
        EXPECT_EQ(get(plugin, *decl, 29456, 0), "1");
        EXPECT_EQ(get(plugin, *decl, 29457, 0), "2");
        EXPECT_EQ(get(plugin, *decl, 29462, -1), "MEMO");
        EXPECT_EQ(get(plugin, *decl, 29463, -2), "Photo");
        // Only MEMO carries kLargeFieldReported, and only MEMO answers "1" here.
        EXPECT_EQ(get(plugin, *decl, 29473, -1), "1");
        EXPECT_EQ(get(plugin, *decl, 29473, -2), "");
        EXPECT_EQ(get(plugin, *decl, 31929, -2), "1000");
        EXPECT_EQ(get(plugin, *decl, 31935, -1), "notes!");
        EXPECT_EQ(get(plugin, *decl, 31744, -1), "notes!");
        EXPECT_EQ(get(plugin, *decl, 29462, -3), "");
        // Both codes store into the six contents bytes: a short value is padded with blanks and a
        // long one is cut to six bytes.
        EXPECT_EQ(set(plugin, *decl, 31744, -1, "xy"), 0);
        EXPECT_EQ(std::string(memo, memo + 6), "xy    ");
        EXPECT_EQ(set(plugin, *decl, 31935, -1, "much too long"), 0);
        EXPECT_EQ(std::string(memo, memo + 6), "much t");
        EXPECT_EQ(set(plugin, *decl, 31935, -2, "no contents"), 0);  // nowhere to store: no effect
        // The table and its strings live on this function's stack, so the block's pointers to them
        // are cleared before the release.
        decl->block()->largeFieldTable = nullptr;
        decl->block()->largeFieldCount = 0;
        x9host::releaseDeclaration(plugin, *decl);
    }
}

// Passes the key declaration's address as an integer, followed by the index, and expects error 0
// on every call, a null key included.
class KeyPropertyTest : public PropertyTest {
  protected:
    std::string keyGet(const Plugin& plugin, Declaration& decl, Drv_KeyDecl* key, int32_t code,
                       intptr_t index) {
        auto r =
            x9host::callDriver(plugin, decl, GetKeyProperty,
                               {reinterpret_cast<intptr_t>(key), index}, {std::to_string(code)});
        EXPECT_EQ(r.err, 0);
        return r.str.value_or("<none>");
    }
};

TEST_F(KeyPropertyTest, ComponentsInsideTheKeyOnly) {
    const Plugin& plugin = x9test::asciiPlugin();
    auto decl = openSample(plugin);
    Drv_FCB& fcb = *decl->block();
    // Component 1 refers to fieldTable[2] and component 2 to fieldTable[1]; code 29471 answers the
    // position plus one for each of them ("3" and "2").
    drv::KeyComponent components[2] = {{&fcb.fieldTable[2], 1}, {&fcb.fieldTable[1], 5}};
    char name[] = "BYCITY";
    char second[] = "By city";
    Drv_KCB keys[2] = {};
    keys[0].name = name;
    keys[0].secondText = second;
    keys[0].components = components;
    keys[0].number = 2;
    keys[0].flags = 0x01 | 0x04;
    keys[0].value29 = 77;
    // The second key has no name, a different set of flags and a different value29, and it answers
    // "INDEX" where the first answers "KEY".
    keys[1].flags = 0x20 | 0x02 | 0x10;
    keys[1].value29 = 88;
    Drv_KeyDecl key{};
    key.kcb = &keys[0];
    Drv_KeyDecl index{};
    index.kcb = &keys[1];

    struct KeyCase {
        Drv_KeyDecl* key;
        int32_t code;
        intptr_t index;
        std::string answer;
    };
    const std::vector<KeyCase> cases = {
        {&key, 29462, 0, "BYCITY"}, {&key, 29463, 0, "By city"}, {&key, 29466, 0, "2"},
        {&key, 29467, 0, "1"},      {&key, 29468, 0, ""},        {&key, 29469, 0, "1"},
        {&key, 29470, 0, ""},       {&key, 31745, 0, "KEY"},     {&key, 29471, 1, "3"},
        {&key, 29471, 2, "2"},      {&key, 29472, 1, ""},        {&key, 29472, 2, "1"},
        {&key, 29471, 0, ""},       {&key, 29471, 3, ""},        {&key, 29472, -1, ""},
        {&key, 4711, 0, ""},        {&index, 29467, 0, "1"},     {&index, 29468, 0, "1"},
        {&index, 29470, 0, "1"},    {&index, 31745, 0, "INDEX"}, {&index, 29471, 1, ""},
        {&index, 29462, 0, ""},     {nullptr, 29462, 0, ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " index " + std::to_string(c.index));
        EXPECT_EQ(keyGet(plugin, *decl, c.key, c.code, c.index), c.answer);
    }

    // Once the keys are attached to the block, 29455 counts them, 31851 at index 2 answers
    // keys[1].value29, and index 3, past the count, answers "".
    fcb.keyTable = keys;
    fcb.keyCount = 2;
    EXPECT_EQ(get(plugin, *decl, 29455, 0), "2");
    EXPECT_EQ(get(plugin, *decl, 31851, 2), "88");
    EXPECT_EQ(get(plugin, *decl, 31851, 3), "");
    // With bit 0x4000 clear, 29440 answers currentKey's value29; with the bit set it answers
    // hostKey's, and "" while hostKey is null.
    fcb.currentKey = &keys[0];
    EXPECT_EQ(get(plugin, *decl, 29440, 0), "77");
    fcb.stateFlags |= 0x4000;
    EXPECT_EQ(get(plugin, *decl, 29440, 0), "");  // the host's key is none
    fcb.hostKey = &keys[1];
    EXPECT_EQ(get(plugin, *decl, 29440, 0), "88");
    // The keys are stack arrays, so the block's references to them are cleared before the release.
    fcb.stateFlags &= ~0x4000;
    fcb.keyTable = nullptr;
    fcb.keyCount = 0;
    fcb.currentKey = fcb.hostKey = nullptr;
    x9host::releaseDeclaration(plugin, *decl);
}

}  // namespace
