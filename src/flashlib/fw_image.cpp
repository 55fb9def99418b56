/*
 * Constructs and destroys the image base with a log line each, starts m_Size at zero, and keeps
 * the last error, logging it when non-empty.
 */
#include "flashlib/fw_image.h"

#include "foundation/debug_log.h"

CFwImage::CFwImage() : m_Size(0) { DebugLog("CFwImage::CFwImage()\n"); }

CFwImage::~CFwImage() { DebugLog("CFwImage::~CFwImage()\n"); }

void CFwImage::SetError(const CWString& text) {
    m_ErrorString = text;
    if (!text.IsEmpty()) {
        DebugLog("CFwImage Error: %s\n", text.GetNarrow());
    }
}
