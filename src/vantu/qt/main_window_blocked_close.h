#pragma once

// The window manager's close of the main window while a processing box is up. Qt drops the
// close of a window that a modal box blocks; behind the box of a long job (an open) that close
// is the user's, and it must not be lost: it is handed to the window's close(), which asks what
// it always asks once the job has ended.

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <cstdint>

class QWidget;

class BlockedCloseFilter : public QAbstractNativeEventFilter
{
public:
    // Filters the application's X events for window (on other platforms it does nothing).
    explicit BlockedCloseFilter(QWidget* window);
    ~BlockedCloseFilter() override;
    BlockedCloseFilter(BlockedCloseFilter const&) = delete;
    BlockedCloseFilter& operator=(BlockedCloseFilter const&) = delete;

    bool nativeEventFilter(QByteArray const& eventType, void* message, long* result) override;

private:
    // Whether the atoms are known; looked up once, on the first message that may need them.
    bool KnowAtoms();
    bool ProcessingBoxUp() const;

    QPointer<QWidget> mpWindow;
    bool mInstalled = false;
    bool mAtomsLookedUp = false;
    std::uint32_t mProtocols = 0;
    std::uint32_t mDeleteWindow = 0;
};
