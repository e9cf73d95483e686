/*
 * Checks the order in which a settings lookup finds its value: a stored entry first, then the
 * built-in default for the current group and key, then the default the caller passes. Stored
 * values outlive a Settings object, so the fixture empties the store around each test. One test
 * fills it through a plain QSettings, and the last one asks the table of defaults directly.
 */
#include <gtest/gtest.h>

#include "common/qt/settings.h"
#include "common/qt/settings_defaults.h"

namespace {

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { Settings().clear(); }
    void TearDown() override { Settings().clear(); }
};

TEST_F(SettingsTest, TableDefaultWinsOverTheCallersInsideItsGroup)
{
    Settings settings;
    settings.beginGroup("new");
    // The result takes its type from the table as well as its value: the string "800", although
    // the caller passed an int.
    const QVariant width = settings.value("canvas_width", 1024);
    settings.endGroup();
    EXPECT_EQ(width.type(), QVariant::String);
    EXPECT_EQ(width.toString(), QString("800"));
}

TEST_F(SettingsTest, LookupsUseTheCurrentGroup)
{
    struct Case
    {
        char const* group; // entered with beginGroup unless empty
        char const* key;
        QVariant expected;
    };
    // The caller passes 1024 in each case, so a row expecting 1024 is a miss in the table; "New",
    // for instance, differs from "new" only in case.
    const Case cases[] = {
        // Outside a group the lookup text starts with "/" and misses the table.
        {"", "new/canvas_width", QVariant(1024)},
        {"gallery", "author", QVariant(1024)},
        {"", "END", QVariant(1024)},
        {"wacom", "checked_BrushEraserParameterIds::SIZE", QVariant("1")},
        {"wacom", "val_BrushEraserParameterIds::SIZE", QVariant("100")},
        {"wacom", "val_StringsParameterIds::MASS_1", QVariant("70")},
        {"safe_boundary", "color", QVariant("#666666")},
        {"dialog_info", "show_dialog_id_0", QVariant("1")},
        {"dialog_info", "show_dialog_id_1", QVariant(1024)},
        {"New", "canvas_width", QVariant(1024)},
    };
    for (Case const& c : cases) {
        Settings settings;
        if (*c.group)
            settings.beginGroup(c.group);
        EXPECT_EQ(settings.value(c.key, 1024), c.expected) << c.group << "/" << c.key;
    }
}

TEST_F(SettingsTest, NestedGroupsJoinWithSlash)
{
    Settings settings;
    settings.beginGroup("wacom");
    EXPECT_EQ(settings.value("use_pressure", false), QVariant("1"));
    // Without this the next group would open inside "wacom" and the prefix would become
    // "wacom/a/new".
    settings.endGroup();
    // "a/new" + "/" + "dpi" is not in the table.
    settings.beginGroup("a");
    settings.beginGroup("new");
    EXPECT_EQ(settings.value("dpi", 5), QVariant(5));
}

TEST_F(SettingsTest, StoredValueWins)
{
    {
        QSettings plain;
        plain.setValue("new/canvas_width", 1920);
        plain.setValue("gallery/author", "Ana");
    }
    Settings settings;
    settings.beginGroup("new");
    EXPECT_EQ(settings.value("canvas_width", 1024).toInt(), 1920);
    // Stored values replace defaults key by key: the height was not stored, so the table's 600
    // still applies.
    EXPECT_EQ(settings.value("canvas_height", 1024).toInt(), 600);
    settings.endGroup();
    settings.beginGroup("gallery");
    EXPECT_EQ(settings.value("author", "nobody").toString(), QString("Ana"));
}

TEST_F(SettingsTest, DefaultsTable)
{
    SettingsDefaults const* defaults = SettingsDefaults::GetInstance();
    EXPECT_EQ(defaults, SettingsDefaults::GetInstance());
    EXPECT_EQ(defaults->Get("new", "custom_bg_color"), QString("#ff9900"));
    EXPECT_EQ(defaults->Get("wacom", "val_BrushVantuParameterIds::OPACITY"), QString("100"));
    // A pair the table lacks gives an empty string, not an error.
    EXPECT_EQ(defaults->Get("new", "CANVAS_WIDTH"), QString());
    EXPECT_EQ(defaults->Get("gallery", "author"), QString());
}

} // namespace
