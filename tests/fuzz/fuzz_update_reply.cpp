// The update service's reply: arbitrary bytes through the size check, the text decoding and
// the key = value reading of the update checker.
#include "vantu/online/dialog_update_checker.h"
#include "vantu/online/server_reply.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(DialogUpdateChecker::kMaxReplyBytes))
        return 0;
    const QByteArray body(reinterpret_cast<char const*>(data), static_cast<int>(size));
    const UpdateNotice notice = DialogUpdateChecker::ParseCheckReply(reply_body_text(body));
    // Summed unsigned: the versions are whatever the reply says, and the sum only keeps the fields alive.
    unsigned volatile sink = unsigned(notice.version) + unsigned(notice.dataVersion) +
                             unsigned(notice.html.size()) + unsigned(notice.urlOk.size()) +
                             unsigned(notice.menuItem.size()) + (notice.showPopup ? 1u : 0u);
    (void)sink;
    (void)DialogUpdateChecker::SafeLink(notice.urlOk);
    return 0;
}
