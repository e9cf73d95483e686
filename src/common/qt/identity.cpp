/*
 * Supplies the application's fixed identity values and builds its service addresses in layers: the
 * site address, then the interface base, then one script or file name. The site and store id come
 * from build-time macros, and only the site can be overridden from the environment. The
 * environment is read again on every call.
 */
#include "common/qt/identity.h"

#include <QLocale>
#include <QtGlobal>

#ifndef VZ_WEB_SITE
#error "VZ_WEB_SITE must be defined by the build"
#endif
#ifndef VZ_STORE_ID
#error "VZ_STORE_ID must be defined by the build"
#endif

int get_major_version()
{
    return 3;
}

int get_minor_version()
{
    return 2;
}

int get_patch_version()
{
    return 0;
}

QString get_version_string()
{
    return QString::number(get_major_version()) + "." + QString::number(get_minor_version()) + "." +
           QString::number(get_patch_version());
}

int get_version_number()
{
    // A literal of its own, not computed from the three parts: 3, 2 and 0 stand here as 320, so a
    // version change must edit both.
    return 320;
}

QString get_product_short_name()
{
    return QStringLiteral("vantu");
}

QString get_product_name()
{
    return QStringLiteral("Vantu Zezuver");
}

QString get_application_title()
{
    return get_product_name() + " " + QString::number(get_major_version());
}

QString get_website_url()
{
    QString url = qEnvironmentVariable("VZ_WEB_SITE");
    if (url.isEmpty())
        url = QStringLiteral(VZ_WEB_SITE);
    // Every trailing slash goes, because the paths appended by the other functions begin with one.
    while (url.endsWith('/'))
        url.chop(1);
    return url;
}

QString get_product_page_url()
{
    return get_website_url() + "/products/videdevodire/";
}

QString get_app_interface_url()
{
    return get_website_url() + "/products/videdevodire/app_interface";
}

QString get_gallery_defaults_url()
{
    return get_app_interface_url() + "/DORavididUrevivu.dat";
}

QString get_splash_url()
{
    return get_app_interface_url() + "/splash.php";
}

QString get_update_check_url()
{
    return get_app_interface_url() + "/update_check.php";
}

QString get_upload_brush_url()
{
    return get_app_interface_url() + "/upload_brush.php";
}

QString get_feedback_url()
{
    return get_app_interface_url() + "/feedback.php";
}

QString get_link_brushes_url()
{
    return get_app_interface_url() + "/link_brushes.php";
}

QString get_logo_resource()
{
    return QStringLiteral(":/images/vantulogo.png");
}

std::pair<int, int> get_default_canvas_size()
{
    return {800, 600};
}

std::pair<int, int> get_fallback_canvas_size()
{
    return {800, 600};
}

QString get_manual_file_name()
{
    // The version is spelled out here as well and does not follow the version functions.
    return QStringLiteral("Vantu_Manual_v.3.2.pdf");
}

int get_platform_id()
{
    return 1;
}

QString get_platform_name(int id)
{
    switch (id) {
        case 0:
            return QStringLiteral("win");
        case 1:
            return QStringLiteral("mac");
        case 2:
            return QStringLiteral("lin");
        default:
            // An unknown id gives a null string, not an error.
            return QString();
    }
}

int get_store_id()
{
    return 0;
}

QString get_store_name(int id)
{
    return id == 1 ? QStringLiteral("macappstore") : QString();
}

QString get_app_store_id()
{
    // QStringLiteral needs a string literal, so the build must define the macro with its quotes,
    // even though the id is numeric.
    return QStringLiteral(VZ_STORE_ID);
}

QDate parse_build_date(QString const& date_text)
{
    QString text = date_text;
    // The compiler pads a one-digit day with a blank; the format wants two digits.
    if (text.size() > 4 && text[4] == ' ')
        text[4] = '0';
    return QLocale().toDate(text, QStringLiteral("MMM dd yyyy"));
}

QDate get_build_date()
{
    // The date is fixed when this file is compiled, so a build that does not recompile it keeps
    // the earlier date.
    return parse_build_date(QStringLiteral(__DATE__));
}
