#include "app/Session.h"
#include "fuzz/FuzzTarget.h"

// The session file is read at every start, whatever a crash, a full disk or
// another program left in it: reading must never crash, and what it accepts
// must be a session it would write the same way again.
static int fuzzSession(const uint8_t *data, size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    QString why;
    const std::optional<Session> session = Session::fromJson(input, &why);
    if (!session)
        return 0;
    for (const Session::Window &window : session->windows) {
        for (const PageRecord &tab : window.tabs) {
            if (!tab.isConsistent())
                __builtin_trap();
            tab.backForwardList();
        }
    }
    const std::optional<Session> again = Session::fromJson(session->toJson());
    if (!again || !(*again == *session))
        __builtin_trap();
    return 0;
}

QUILLMERE_FUZZ_TARGET(fuzzSession)
