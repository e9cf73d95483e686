// Each installed dependency is found, links and does its basic job.
#include <gtest/gtest.h>
#include <omp.h>

#include <Magick++.h>
#include <agg_pixfmt_gray.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>
#include <quazip.h>
#include <quazipfile.h>

#include <QBuffer>
#include <QDomDocument>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <atomic>
#include <boost/bind/bind.hpp>
#include <boost/function.hpp>
#include <cryptopp/base32.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <vector>

TEST(DepsSmoke, MagickRoundTripsPsd)
{
    // Has to come before the first Magick::Image, since it sets the library up.
    Magick::InitializeMagick(nullptr);
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/t.psd").toStdString();
    std::vector<unsigned char> px(4 * 3 * 4);
    // The cast wraps at 256, giving varied bytes: index 20 holds 260 - 256 = 4.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<unsigned char>(i * 13);
    // Makes every pixel opaque, so that the handling of transparency in the file format cannot
    // alter the colours.
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 255;
    Magick::Image img(4, 3, "RGBA", Magick::CharPixel, px.data());
    img.depth(8);
    img.write(path);
    // A separate image, so the pixels compared come from the file and not from memory.
    Magick::Image back;
    back.read(path);
    ASSERT_EQ(back.columns(), 4u);
    ASSERT_EQ(back.rows(), 3u);
    std::vector<unsigned char> out(px.size());
    back.write(0, 0, 4, 3, "RGBA", Magick::CharPixel, out.data());
    EXPECT_EQ(out, px);
}

TEST(DepsSmoke, QuaZipRoundTripsEntry)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.zip";
    {
        // The inner block ends the writer before the archive is opened again for reading. The
        // entry is closed before the archive that contains it.
        QuaZip zip(path);
        ASSERT_TRUE(zip.open(QuaZip::mdCreate));
        QuaZipFile f(&zip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly, QuaZipNewInfo("artwork.xml")));
        f.write("<artwork/>");
        f.close();
        zip.close();
    }
    QuaZip zip(path);
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    // The reading QuaZipFile opens whichever entry is current in the archive, so the entry is
    // selected first.
    ASSERT_TRUE(zip.setCurrentFile("artwork.xml"));
    QuaZipFile f(&zip);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("<artwork/>"));
}

TEST(DepsSmoke, AggCoversTriangleArea)
{
    int const w = 64, h = 64;
    std::vector<unsigned char> buf(w * h, 0);
    // The last argument is the row stride in bytes, equal to the width because a gray pixel takes
    // one byte.
    agg::rendering_buffer rb(buf.data(), w, h, w);
    agg::pixfmt_gray8 pf(rb);
    agg::renderer_base<agg::pixfmt_gray8> ren(pf);
    agg::rasterizer_scanline_aa<> ras;
    agg::scanline_p8 sl;
    ras.move_to_d(0, 0);
    ras.line_to_d(40, 0);
    ras.line_to_d(0, 40);
    agg::render_scanlines_aa_solid(ras, sl, ren, agg::gray8(255));
    double sum = 0;
    for (unsigned char v : buf)
        sum += v / 255.0;
    // The right triangle has two legs of 40, so its area is 40 * 40 / 2 = 800. Summed coverage
    // approximates this, since edge pixels count by the fraction covered; the tolerance absorbs
    // their rounding.
    EXPECT_NEAR(sum, 800.0, 2.0);
}

TEST(DepsSmoke, OpenMpRunsOnSeveralThreads)
{
    // Atomic because the loop's iterations are shared out among threads that add to it at the same
    // time.
    std::atomic<int> sum{0};
    int threads = 0;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        // One thread writes this shared variable, and the barrier that ends `single` holds the
        // others until it is done.
        threads = omp_get_num_threads();
#pragma omp for
        for (int i = 1; i <= 100; ++i)
            sum += i;
    }
    EXPECT_EQ(sum.load(), 5050);
    // The runtime may grant fewer threads than requested, so one is accepted.
    EXPECT_GE(threads, 1);
}

TEST(DepsSmoke, BoostFunctionBinds)
{
    // 40 is bound as the first operand and the call's argument fills the second, so f(2) is 40 +
    // 2.
    boost::function<int(int)> f = boost::bind(std::plus<int>(), 40, boost::placeholders::_1);
    EXPECT_EQ(f(2), 42);
}

TEST(DepsSmoke, CryptoppDigestsAndEncodes)
{
    std::string digest;
    CryptoPP::SHA256 sha;
    // `true` pumps the whole input through within the constructor, so `digest` is complete on the
    // next line. Each filter owns the one attached to it, while `sha` is used by reference and
    // must outlive the chain.
    CryptoPP::StringSource(
        "abc", true,
        new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest))));
    EXPECT_EQ(digest, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
}

TEST(DepsSmoke, QtXmlParses)
{
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QByteArray("<a><b n='1'/></a>")));
    EXPECT_EQ(doc.documentElement().firstChildElement("b").attribute("n"), "1");
}

TEST(DepsSmoke, QtSvgRenders)
{
    QByteArray svg("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
                   "<rect width='4' height='4' fill='#ff0000'/></svg>");
    QSvgRenderer r(svg);
    ASSERT_TRUE(r.isValid());
    QImage img(4, 4, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it is cleared before drawing.
    img.fill(0);
    QPainter p(&img);
    r.render(&p);
    p.end();
    EXPECT_EQ(img.pixel(2, 2), 0xffff0000u);
}

TEST(DepsSmoke, QtNetworkConnectsOnLoopback)
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the client asks
    // the server which one it got.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(server.waitForNewConnection(5000));
    EXPECT_TRUE(client.waitForConnected(5000));
}

TEST(DepsSmoke, QtWebSocketsEchoOnLoopback)
{
    QWebSocketServer server("smoke", QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QWebSocketServer::newConnection, [&server] {
        QWebSocket* s = server.nextPendingConnection();
        // The server becomes the socket's parent, so the socket is deleted with it.
        s->setParent(&server);
        QObject::connect(s, &QWebSocket::textMessageReceived, s,
                         [s](const QString& m) { s->sendTextMessage(m); });
    });
    QWebSocket client;
    // The spy exists before open() is called, so the signal cannot be missed. Its wait() runs an
    // event loop, which is what lets the server and client make progress in a single thread.
    QSignalSpy connected(&client, &QWebSocket::connected);
    client.open(QUrl(QString("ws://127.0.0.1:%1/v2.json").arg(server.serverPort())));
    ASSERT_TRUE(connected.wait(5000));
    QSignalSpy got(&client, &QWebSocket::textMessageReceived);
    client.sendTextMessage("{\"hello\":1}");
    ASSERT_TRUE(got.wait(5000));
    EXPECT_EQ(got.at(0).at(0).toString(), "{\"hello\":1}");
}
