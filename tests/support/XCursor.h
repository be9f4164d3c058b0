#pragma once
// The name of the pointer's current cursor on the X display (XFixes), as a user sees it: during
// a Qt drag "not-allowed" while no receiver takes it, "dnd-copy" once the receiver under the
// pointer has accepted a copy. Empty when the cursor has no name or XFixes is unavailable.

#include <QString>

namespace XCursor {
QString currentName();
}
