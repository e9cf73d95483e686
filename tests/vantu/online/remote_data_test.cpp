/*
 * Drives RemoteData against a local HTTP server and checks that a started request ends in one
 * callback, either data or an error, and that a rejected one ends in none. A test scripts a path
 * on the server, starts Get or Post with the callbacks of an Outcome, and runs the event loop
 * until the Outcome has counted a call. It then drains the loop for a while, so that a second or
 * late callback would raise the count. The remaining tests cover time-outs, destruction with
 * requests in flight, form ownership, requests started from a callback, the bytes sent, and the
 * decoding of addresses.
 */
#include <gtest/gtest.h>

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <memory>
#include <string>

#include "support/http_test_server.h"
#include "vantu/online/remote_data.h"

namespace {

using vz_test::drain_events;
using vz_test::HttpScript;
using vz_test::HttpTestServer;
using vz_test::wait_until;

// What one request ended in.
struct Outcome
{
    // Counters rather than flags, so that a callback arriving twice shows as 2.
    int data = 0;
    int errors = 0;
    QByteArray body;
    // Starts at -1 because 0 is a real value here: a redirect reports code 0 together with its
    // HTTP status.
    int code = -1;
    int status = -1;

    // The returned lambda holds a pointer to this Outcome, so the Outcome must stay at its address
    // for as long as a callback can still arrive.
    RemoteData::DataCallback OnData()
    {
        return [this](QByteArray const& b) {
            ++data;
            body = b;
        };
    }
    RemoteData::ErrorCallback OnError()
    {
        return [this](int c, int s) {
            ++errors;
            code = c;
            status = s;
        };
    }
    int Calls() const { return data + errors; }
};

// 4 MiB, or 4194304 bytes. The 64 MiB bomb is sixteen times that, while the 4000 bytes of the
// trickle test stay far below it.
constexpr qint64 kTestCap = qint64(4) * 1024 * 1024;

// The time-out given here becomes the client's default, which a request selects by passing 0 as
// its own.
std::unique_ptr<RemoteData> make_client(int timeoutMs = 20000)
{
    auto client = std::make_unique<RemoteData>();
    client->SetDefaultTimeout(timeoutMs);
    client->SetReplyCap(kTestCap);
    return client;
}

// Runs until a callback came, then drains so that a second one would show.
void finish(Outcome const& o)
{
    // A failed ASSERT leaves only this helper, not the calling test, so callers check the counts
    // again themselves.
    ASSERT_TRUE(wait_until([&] { return o.Calls() > 0; }, 20000));
    drain_events(100);
}

// Sets only status and body; mode, headers and the rest keep the defaults of HttpScript.
HttpScript answer(int status, QByteArray const& body = QByteArray())
{
    HttpScript s;
    s.status = status;
    s.body = body;
    return s;
}

HttpScript mode(HttpScript::Mode m)
{
    HttpScript s;
    s.mode = m;
    return s;
}

// Port 0 lets the system pick a free port. Once the probe is closed nobody listens on it, so a
// connection there is refused rather than left waiting.
int refused_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    int const port = probe.serverPort();
    probe.close();
    return port;
}

TEST(RemoteDataTest, EveryOutcomeGivesExactlyOneCallback)
{
    HttpTestServer server;
    HttpTestServer target;
    ASSERT_TRUE(server.Listen());
    ASSERT_TRUE(target.Listen());
    // The redirect target answers 200, so a client that did follow would report data and leave a
    // record on this second server.
    target.SetScript("/moved", answer(200, "moved here"));
    HttpScript moved = answer(301);
    moved.headers.append(qMakePair(QByteArray("Location"), target.BaseUrl().toUtf8() + "/moved"));
    // Copied after the Location header was appended, so the 302 row points to the same target as
    // the 301 row.
    HttpScript found = moved;
    found.status = 302;
    HttpScript bomb = mode(HttpScript::Mode::GzipBomb);
    bomb.bombBytes = qint64(64) * 1024 * 1024;
    HttpScript unannounced = mode(HttpScript::Mode::Flood);
    // Without an announced length the cap can only be noticed while the body arrives; the plain
    // flood row announces its length up front.
    unannounced.announceLength = false;
    HttpScript truncated = mode(HttpScript::Mode::Truncate);
    truncated.body = "partial body";

    struct Case
    {
        char const* name;
        HttpScript script;
        bool refused;
        bool data;
        QByteArray body; // data rows
        int code;        // error rows; -1: any error
        int status;
    };
    // An HTTP failure carries an error code and status 0, so 404 gives 203 and 0. A redirect is
    // the reverse: 301 gives code 0 and status 301. An empty 204 still counts as data.
    const Case cases[] = {
        {"ok", answer(200, "hello\nworld"), false, true, "hello\nworld", 0, 0},
        {"no content", answer(204), false, true, "", 0, 0},
        {"not found", answer(404, "nope"), false, false, {}, 203, 0},
        {"server error", answer(500, "oops"), false, false, {}, 401, 0},
        {"moved", moved, false, false, {}, 0, 301},
        {"found", found, false, false, {}, 0, 302},
        {"refused", answer(200), true, false, {}, 1, 0},
        {"truncated", truncated, false, false, {}, 2, 0},
        {"garbage", mode(HttpScript::Mode::Garbage), false, false, {}, -1, 0},
        {"flood announced", mode(HttpScript::Mode::Flood), false, false, {}, 5, 0},
        {"flood", unannounced, false, false, {}, 5, 0},
        {"gzip bomb", bomb, false, false, {}, 5, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is scripted anew for each row, and a new client is made, so no state of one row
        // reaches the next.
        server.SetScript("/x", c.script);
        auto client = make_client();
        Outcome o;
        // The refused row goes to a closed port instead of the server, so its scripted answer is
        // not used.
        const QString base =
            c.refused ? QStringLiteral("http://127.0.0.1:%1").arg(refused_port()) : server.BaseUrl();
        ASSERT_TRUE(client->Get(base + "/x", o.OnData(), o.OnError(), 0));
        finish(o);
        EXPECT_EQ(o.Calls(), 1);
        if (c.data) {
            EXPECT_EQ(o.data, 1);
            EXPECT_EQ(o.body, c.body);
        } else {
            EXPECT_EQ(o.errors, 1);
            // The garbage row accepts any code but 0, because only the fact of an error matters
            // there.
            if (c.code >= 0)
                EXPECT_EQ(o.code, c.code);
            else
                EXPECT_NE(o.code, 0);
            EXPECT_EQ(o.status, c.status);
        }
        // A finished request must also have left the client's table, whichever way it ended.
        EXPECT_EQ(client->GetPendingCount(), 0u);
    }
    // The redirects were not followed.
    EXPECT_EQ(target.RecordCount("/moved"), 0);
}

// Two kinds of bad address behave differently. An unknown scheme is accepted, with Get returning
// true, and fails through the error callback once the event loop runs. An empty address is refused
// by the return value alone, so the caller must not wait for a callback.
TEST(RemoteDataTest, UnknownSchemeFailsLaterAndEmptyUrlNever)
{
    auto client = make_client();
    Outcome o;
    ASSERT_TRUE(client->Get("foo://x", o.OnData(), o.OnError(), 0));
    EXPECT_EQ(o.Calls(), 0); // never from inside Get
    finish(o);
    EXPECT_EQ(o.errors, 1);
    EXPECT_NE(o.code, 0);

    Outcome none;
    EXPECT_FALSE(client->Get("", none.OnData(), none.OnError(), 0));
    drain_events(100);
    EXPECT_EQ(none.Calls(), 0);
    // The refused request leaves no network manager behind as a child of the client.
    EXPECT_TRUE(client->findChildren<QNetworkAccessManager*>().isEmpty());
}

// The time-out measures the gap between arriving bytes, not the whole duration. Both requests
// share one client with a 1 s limit: the silent one fails with code 4, the trickling one completes
// although it lasts longer than the limit.
TEST(RemoteDataTest, TimeoutLimitsSilenceOnly)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    HttpScript late = mode(HttpScript::Mode::Stall);
    // Margins wide enough for a loaded machine: chunks every 50 ms against a 1 s time-out, a
    // trickle twice as long as the time-out, and a silence two and a half times as long.
    late.stallMs = 2500;
    // A body that would be delivered as data if the timed-out request were still listened to.
    late.body = "late";
    server.SetScript("/silent", late);
    HttpScript trickle = mode(HttpScript::Mode::Trickle);
    trickle.trickleBytes = 100;
    trickle.trickleIntervalMs = 50;
    // 40 chunks of 100 bytes make the 4000 bytes checked below, and at 50 ms each they take about
    // 2 s, twice the time-out.
    trickle.trickleChunks = 40;
    server.SetScript("/trickle", trickle);

    auto client = make_client(1000);
    Outcome silent;
    Outcome moving;
    ASSERT_TRUE(client->Get(server.BaseUrl() + "/silent", silent.OnData(), silent.OnError(), 0));
    ASSERT_TRUE(client->Get(server.BaseUrl() + "/trickle", moving.OnData(), moving.OnError(), 0));
    ASSERT_TRUE(wait_until([&] { return silent.Calls() > 0 && moving.Calls() > 0; }));
    // Longer than the 2500 ms stall, so the server's late answer falls inside this wait even if
    // the time-out came early.
    drain_events(2600); // the late answer has come and gone
    EXPECT_EQ(silent.Calls(), 1);
    EXPECT_EQ(silent.errors, 1);
    EXPECT_EQ(silent.code, 4);
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(moving.Calls(), 1);
    ASSERT_EQ(moving.data, 1);
    EXPECT_EQ(moving.body, QByteArray(4000, 't'));
}

// Values below 1 fall back to the client's default, so 0 and -5 both give 777, while 1 is the
// smallest value taken as it is. The interval is read straight after Get, before the event loop
// runs, so even the 1 ms timer is still there to be found.
TEST(RemoteDataTest, TimeoutBelowOneSelectsTheDefault)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    server.SetScript("/stall", mode(HttpScript::Mode::Stall));
    struct Case
    {
        int timeout;
        int interval;
    };
    const Case cases[] = {{0, 777}, {-5, 777}, {5000, 5000}, {1, 1}};
    for (Case const& c : cases) {
        auto client = make_client(777);
        Outcome o;
        ASSERT_TRUE(client->Get(server.BaseUrl() + "/stall", o.OnData(), o.OnError(), c.timeout));
        // The timer is looked up by object name among the client's children, so the name and the
        // parent are both part of what this test relies on.
        QList<QTimer*> const timers = client->findChildren<QTimer*>("RemoteData::timeout");
        ASSERT_EQ(timers.size(), 1);
        EXPECT_EQ(timers[0]->interval(), c.interval) << c.timeout;
        EXPECT_TRUE(timers[0]->isSingleShot());
    }
    // Clients gone, nothing pending, nothing called.
    drain_events(50);
}

TEST(RemoteDataTest, RequestsNeverBlockTheEventLoop)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    server.SetScript("/stall", mode(HttpScript::Mode::Stall));
    auto client = make_client();
    Outcome o;
    bool ticked = false;
    ASSERT_TRUE(client->Get(server.BaseUrl() + "/stall", o.OnData(), o.OnError(), 0));
    // Get has returned without waiting for a connection: the server has accepted nothing yet.
    EXPECT_EQ(server.Accepted(), 0);
    // A zero timer fires on a pass of the event loop, so the tick shows that the loop keeps
    // turning while the request hangs.
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(wait_until([&] { return ticked && server.Accepted() == 1; }));
    EXPECT_EQ(o.Calls(), 0);
}

// Deleting the client is a way to cancel: connections close and the callbacks stay silent. Three
// Gets and one Post are open, so both kinds of request are covered.
TEST(RemoteDataTest, DestroyedClientCallsNothingAndClosesItsConnections)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    server.SetScript("/stall", mode(HttpScript::Mode::Stall));
    auto client = make_client();
    Outcome o;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client->Get(server.BaseUrl() + "/stall", o.OnData(), o.OnError(), 0));
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(RemoteData::CreateTextPart("a", "b"));
    ASSERT_TRUE(client->Post(server.BaseUrl() + "/stall", form, o.OnData(), o.OnError(), 0));
    // All four must have reached the server before the client goes; otherwise the count of closed
    // connections could not reach four.
    ASSERT_TRUE(wait_until([&] { return server.Records().size() == 4; }));
    client.reset();
    ASSERT_TRUE(wait_until([&] { return server.Closed() == 4; }));
    drain_events(100);
    EXPECT_EQ(o.Calls(), 0);
}

// Post takes ownership of the form even when it refuses the request, so a caller must not delete
// or reuse it after a false return.
TEST(RemoteDataTest, InvalidPostDeletesTheForm)
{
    auto client = make_client();
    Outcome o;
    // A QPointer turns null when its object is destroyed, which makes the deletion visible without
    // touching freed memory.
    QPointer<QHttpMultiPart> form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    form->append(RemoteData::CreateTextPart("a", "b"));
    EXPECT_FALSE(client->Post("", form, o.OnData(), o.OnError(), 0));
    // Lets the event loop run, so that a deferred deletion is also carried out before the check.
    drain_events(50);
    EXPECT_TRUE(form.isNull());
    EXPECT_EQ(o.Calls(), 0);
    EXPECT_TRUE(client->findChildren<QNetworkAccessManager*>().isEmpty());
}

// A data callback may call back into the client that is delivering it. Twelve Gets start inside
// the callback for the first one, and all thirteen must be answered and leave nothing pending.
TEST(RemoteDataTest, CallbackMayStartARequestThatGetsItsOwnCallback)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    server.SetScript("/one", answer(200, "one"));
    server.SetScript("/two", answer(200, "two"));
    auto client = make_client();
    Outcome first;
    Outcome second;
    QList<QByteArray> order;
    ASSERT_TRUE(client->Get(
        server.BaseUrl() + "/one",
        [&](QByteArray const& body) {
            order.append(body);
            ++first.data;
            // Several at once, so that the table grows past its buckets while in use.
            for (int i = 0; i < 12; ++i)
                client->Get(server.BaseUrl() + "/two", second.OnData(), second.OnError(), 0);
        },
        first.OnError(), 0));
    ASSERT_TRUE(wait_until([&] { return second.Calls() == 12; }));
    drain_events(100);
    EXPECT_EQ(first.Calls(), 1);
    EXPECT_EQ(second.data, 12);
    EXPECT_EQ(second.body, QByteArray("two"));
    // One entry shows that the first callback did not run again when the table changed beneath it.
    EXPECT_EQ(order, QList<QByteArray>{"one"});
    EXPECT_EQ(client->GetPendingCount(), 0u);
}

TEST(RemoteDataTest, HeadersAndTextPartsOnTheWire)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Listen());
    server.SetScript("/get", answer(200));
    server.SetScript("/post", answer(200));
    auto client = make_client();
    Outcome get;
    Outcome post;
    ASSERT_TRUE(client->Get(server.BaseUrl() + "/get", get.OnData(), get.OnError(), 0));
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Three two-byte UTF-8 letters, then a space and a newline: the body must arrive byte for
    // byte, neither re-encoded nor trimmed.
    form->append(RemoteData::CreateTextPart("first", QString::fromUtf8("k\xc5\x99\xc3\xad\xc5\xbe \n")));
    form->append(RemoteData::CreateTextPart("second", ""));
    ASSERT_TRUE(client->Post(server.BaseUrl() + "/post", form, post.OnData(), post.OnError(), 0));
    ASSERT_TRUE(wait_until([&] { return get.Calls() == 1 && post.Calls() == 1; }));
    ASSERT_EQ(server.Records().size(), 2);
    // The two requests run at once and may be recorded in either order, so they are told apart by
    // path.
    for (auto const& r : server.Records()) {
        if (r.path == "/get") {
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.Header("User-Agent"), "Vantu Zezuver 3");
            EXPECT_EQ(r.Header("Accept"), "*/*");
        } else {
            EXPECT_EQ(r.method, "POST");
            ASSERT_EQ(r.parts.size(), 2);
            EXPECT_EQ(r.parts[0].disposition, "form-data; name=\"first\"");
            EXPECT_EQ(r.parts[0].contentType, "text/plain; charset=UTF-8");
            EXPECT_EQ(r.parts[0].body, "k\xc5\x99\xc3\xad\xc5\xbe \n");
            EXPECT_EQ(r.parts[1].name, "second");
            EXPECT_TRUE(r.parts[1].body.isEmpty());
        }
    }
}

// Decoding &amp; comes before the other entities, so a doubly escaped character is resolved fully:
// &amp;lt; becomes &lt; and then <. Names are case-sensitive, which leaves &AMP; as it stands.
TEST(RemoteDataTest, EntitiesInAddressesAreDecodedInTurn)
{
    struct Case
    {
        char const* url;
        char const* query;
    };
    const Case cases[] = {
        {"http://h/p?q=&amp;lt;", "q=<"},          {"http://h/p?a=1&amp;b=2", "a=1&b=2"},
        {"http://h/p?q=&quot;x&quot;", "q=\"x\""}, {"http://h/p?q=&gt;&lt;", "q=><"},
        {"http://h/p?q=&AMP;", "q=&AMP;"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(RemoteData::MakeUrl(c.url).query(QUrl::FullyDecoded).toStdString(), c.query) << c.url;
    EXPECT_FALSE(RemoteData::MakeUrl("").isValid());
}

} // namespace
