// Copies into the host's wide buffers, which hold MRX_TEXT_CHARS characters.
#pragma once

// Copies text with its terminator; a longer text is cut so that it and its
// terminator fit the buffer. A null text copies as empty.
void CopyHostText(wchar_t* buffer, const wchar_t* text);
