// The log's font choice on the font set the test runs with (ctest runs these
// under several private fontconfig sets): whatever a wished family resolves
// to, the font chosen is fixed-pitch, and a fixed-pitch wish is kept.
#include <QFontDatabase>
#include <QFontInfo>

#include "tests/ui_test_support.h"
#include "ui/fixed_font.h"

namespace vrx::test {
namespace {

// The first installed family that resolves fixed-pitch (wanted) or not.
QString familyResolving(bool fixedPitch) {
    for (const QString& family : QFontDatabase::families())
        if (QFontInfo(QFont(family)).fixedPitch() == fixedPitch) return family;
    return {};
}

TEST(FixedPitchFont, IsFixedPitchWhateverTheWishResolvesTo) {
    application();
    const QString proportional = familyResolving(false);
    ASSERT_FALSE(proportional.isEmpty()) << "the font set has no proportional family";
    for (const QStringList& wished :
         {QStringList{"Courier New"}, QStringList{proportional}, QStringList{"monospace"},
          QStringList{"No Such Family"}, QStringList{}}) {
        const QFontInfo chosen(FixedPitchFont(wished));
        EXPECT_TRUE(chosen.fixedPitch())
            << wished.join(',').toStdString() << " gave " << chosen.family().toStdString();
    }
}

TEST(FixedPitchFont, KeepsAWishedFamilyThatIsFixedPitch) {
    application();
    const QString fixed = familyResolving(true);
    ASSERT_FALSE(fixed.isEmpty()) << "the font set has no fixed-pitch family";
    EXPECT_EQ(QFontInfo(FixedPitchFont({"No Such Family", fixed})).family(),
              QFontInfo(QFont(fixed)).family());
}

}  // namespace
}  // namespace vrx::test
