#pragma once

// Helpers of the online dialog tests: the message sink as a record, a driver for modal
// windows, a captured desktop link handler and a headless painting core.

#include "common/qt/message_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace online_test {

// Every box that would be shown, in order.
class Messages
{
public:
    Messages()
    {
        mPrevious = set_message_sink([this](MessageKind::Enum kind, QString const& text) {
            mList.append(qMakePair(int(kind), text));
        });
    }
    ~Messages() { set_message_sink(mPrevious); }

    QList<QPair<int, QString>> mList;

private:
    MessageSink mPrevious;
};

// Hands every modal window that becomes active to the handler; a watchdog rejects a modal
// window that stays open longer than maxMs, so a fault cannot hang the test.
class ModalDriver : public QObject
{
public:
    explicit ModalDriver(std::function<void(QWidget*)> handler, int maxMs = 20000)
        : mHandler(std::move(handler))
        , mMaxMs(maxMs)
    {
        connect(&mPoll, &QTimer::timeout, this, [this] { Poll(); });
        mPoll.start(20);
    }

    int mHandled = 0;

private:
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            mLast = nullptr; // the same window opened again counts as new
            return;
        }
        if (modal != mLast) {
            mLast = modal;
            mOpened.start();
            ++mHandled;
            mHandler(modal);
            if (!modal->isVisible())
                mLast = nullptr; // closed by the handler: may open again at once
        } else if (mOpened.elapsed() > mMaxMs) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    }

    std::function<void(QWidget*)> mHandler;
    int mMaxMs;
    QTimer mPoll;
    QPointer<QWidget> mLast;
    QElapsedTimer mOpened;
};

// Links handed to the desktop, for the http, https and file schemes.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    LinkCatcher()
    {
        for (char const* scheme : {"http", "https", "file", "macappstore"})
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~LinkCatcher() override
    {
        for (char const* scheme : {"http", "https", "file", "macappstore"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> mLinks;

public slots:
    void Open(QUrl const& url) { mLinks.append(url); }
};

} // namespace online_test
