/*
 * Pins the names, version, platform and store identifiers and service addresses that the identity
 * functions return, and checks how build date text is parsed. The fixture sets an English default
 * locale for each test, then restores the old one and removes the address override, so tests do
 * not affect each other through process-wide state.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QtGlobal>

#include "common/qt/identity.h"

namespace {

// The entry point reads dates with English (United States) as the default locale.
class IdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A default-constructed QLocale is a copy of the current default, which TearDown puts
        // back.
        mSaved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override
    {
        QLocale::setDefault(mSaved);
        qunsetenv("VZ_WEB_SITE");
    }

    QLocale mSaved;
};

TEST_F(IdentityTest, BuildDateOfTheCompilersForm)
{
    struct Case
    {
        char const* text;
        QDate date;
    };
    // A one-digit day is padded with a blank, as __DATE__ writes it. 2024 is a leap year, so 29
    // February is a date, while 30 February and empty text give a null date.
    const Case cases[] = {
        {"Dec  5 2026", QDate(2026, 12, 5)},
        {"Jan 15 2025", QDate(2025, 1, 15)},
        {"Feb 29 2024", QDate(2024, 2, 29)},
        {"Feb 30 2024", QDate()},
        {"", QDate()},
    };
    for (Case const& c : cases)
        EXPECT_EQ(parse_build_date(c.text), c.date) << c.text;
    EXPECT_TRUE(get_build_date().isValid());
}

TEST_F(IdentityTest, NamesAndVersion)
{
    EXPECT_EQ(get_application_title(), QString("Vantu Zezuver 3"));
    EXPECT_EQ(get_product_name(), QString("Vantu Zezuver"));
    EXPECT_EQ(get_product_short_name(), QString("vantu"));
    // The string, the number 320 and the manual's file name carry the same version, so a version
    // change needs edits to all three expectations.
    EXPECT_EQ(get_version_string(), QString("3.2.0"));
    EXPECT_EQ(get_version_number(), 320);
    EXPECT_EQ(get_manual_file_name(), QString("Vantu_Manual_v.3.2.pdf"));
    EXPECT_EQ(get_default_canvas_size(), std::make_pair(800, 600));
    EXPECT_EQ(get_fallback_canvas_size(), std::make_pair(800, 600));
}

TEST_F(IdentityTest, PlatformAndStoreNames)
{
    EXPECT_EQ(get_platform_id(), 1);
    EXPECT_EQ(get_platform_name(get_platform_id()), QString("mac"));
    // Ids outside 0 to 2 give an empty name.
    const std::pair<int, char const*> platforms[] = {{0, "win"}, {1, "mac"}, {2, "lin"}, {3, ""}, {-1, ""}};
    for (auto const& p : platforms)
        EXPECT_EQ(get_platform_name(p.first), QString(p.second)) << p.first;
    EXPECT_EQ(get_store_id(), 0);
    EXPECT_EQ(get_store_name(get_store_id()), QString());
    EXPECT_EQ(get_store_name(1), QString("macappstore"));
    EXPECT_EQ(get_store_name(2), QString());
    EXPECT_EQ(get_app_store_id(), QString(VZ_STORE_ID));
}

TEST_F(IdentityTest, ServiceAddressesShareOneBase)
{
    // A value inherited from the environment would replace the built-in address compared below.
    qunsetenv("VZ_WEB_SITE");
    const QString site = get_website_url();
    EXPECT_EQ(site, QString(VZ_WEB_SITE));
    EXPECT_FALSE(site.endsWith('/'));
    EXPECT_EQ(get_product_page_url(), site + "/products/videdevodire/");
    const QString base = get_app_interface_url();
    EXPECT_EQ(base, site + "/products/videdevodire/app_interface");
    const std::pair<QString, char const*> services[] = {
        {get_gallery_defaults_url(), "DORavididUrevivu.dat"},
        {get_splash_url(), "splash.php"},
        {get_update_check_url(), "update_check.php"},
        {get_upload_brush_url(), "upload_brush.php"},
        {get_feedback_url(), "feedback.php"},
        {get_link_brushes_url(), "link_brushes.php"},
    };
    for (auto const& s : services)
        EXPECT_EQ(s.first, base + "/" + s.second);
}

TEST_F(IdentityTest, EnvironmentAimsServicesElsewhere)
{
    // The trailing slash must be dropped, or the joined service addresses would hold a double one.
    qputenv("VZ_WEB_SITE", "http://127.0.0.1:8080/");
    EXPECT_EQ(get_website_url(), QString("http://127.0.0.1:8080"));
    EXPECT_EQ(get_feedback_url(),
              QString("http://127.0.0.1:8080/products/videdevodire/app_interface/feedback.php"));
    // An empty variable counts as unset.
    qputenv("VZ_WEB_SITE", "");
    EXPECT_EQ(get_website_url(), QString(VZ_WEB_SITE));
}

} // namespace
