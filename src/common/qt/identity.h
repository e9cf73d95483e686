#pragma once

// Which application this is: names, version, title, platform and store, and the
// addresses of the maker's web services.

#include <QDate>
#include <QString>

#include <utility>

int get_major_version();
int get_minor_version();
int get_patch_version();
QString get_version_string(); // "3.2.0"
int get_version_number();     // 320

QString get_product_short_name();
QString get_product_name();
QString get_application_title(); // product name, a blank and the major version

// Scheme and host without a trailing "/". Set at build time (VZ_WEB_SITE); the
// environment variable VZ_WEB_SITE, when set and not empty, overrides it at run time.
QString get_website_url();
QString get_product_page_url();
QString get_app_interface_url(); // base of every service address below
QString get_gallery_defaults_url();
QString get_splash_url();
QString get_update_check_url();
QString get_upload_brush_url();
QString get_feedback_url();
QString get_link_brushes_url();

QString get_logo_resource();
std::pair<int, int> get_default_canvas_size();  // width, height
std::pair<int, int> get_fallback_canvas_size(); // width, height
QString get_manual_file_name();

int get_platform_id();
QString get_platform_name(int id);
int get_store_id();
QString get_store_name(int id);
// The store listing's numeric id as text, set at build time (VZ_STORE_ID).
QString get_app_store_id();

// The date this file was compiled.
QDate get_build_date();
// Reads a date in the compiler's date form ("Dec  5 2026") with the default locale.
QDate parse_build_date(QString const& date_text);
