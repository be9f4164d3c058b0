#include "platform/Logging.h"

// Critical messages only unless a rule enables more.
Q_LOGGING_CATEGORY(lcPlatform, "quillfen.platform", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcAudio, "quillfen.audio", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcLibrary, "quillfen.library", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcAppearance, "quillfen.appearance", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcDragExport, "quillfen.dragexport", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcWorkspace, "quillfen.workspace", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcUi, "quillfen.ui", QtCriticalMsg)
Q_LOGGING_CATEGORY(lcApp, "quillfen.app", QtCriticalMsg)
