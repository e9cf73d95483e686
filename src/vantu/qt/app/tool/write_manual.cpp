// Renders the user manual: the README's part between the markers "<!-- manual -->" and
// "<!-- end of manual -->" (the whole README without them), as a PDF.
//
//   vz_write_manual README.md Vantu_Manual.pdf
#include "common/qt/atomic_file.h"
#include "common/qt/identity.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char** argv)
{
    // QTextDocument needs a QGuiApplication for its fonts. Qt also strips its own options from
    // argc here, so the count below is the program name plus two paths.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vz_write_manual README.md manual.pdf\n");
        return 2;
    }
    QFile readme(QString::fromLocal8Bit(argv[1]));
    if (!readme.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QString text = QString::fromUtf8(readme.readAll());
    int const begin = text.indexOf("<!-- manual -->");
    int const end = text.indexOf("<!-- end of manual -->");
    // indexOf() gives -1 for a missing marker, and the whole text then stays. With markers at 100
    // and 500, mid(100, 400) keeps the opening marker, an HTML comment, and stops just before the
    // closing one.
    if (begin >= 0 && end > begin)
        text = text.mid(begin, end - begin);
    text = "# " + get_application_title() + " " + get_version_string() + "\n\n" + text;

    QString const target = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(QFileInfo(target).path());
    try {
        // The writer and the document live inside the callback, so both are destroyed before
        // write_file_atomically() gets control back.
        write_file_atomically(target, [&](QFileDevice& device) {
            QPdfWriter writer(&device);
            writer.setTitle(get_application_title());
            writer.setPageSize(QPageSize(QPageSize::A4));
            writer.setResolution(150);
            QTextDocument document;
            document.setMarkdown(text);
            document.print(&writer);
        });
    } catch (std::exception const& e) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], e.what());
        return 1;
    }
    return 0;
}
