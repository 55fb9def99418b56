/*
 * Keeps wide text in a heap buffer of length plus one characters, NUL-terminated, and builds a
 * fresh buffer on every change through Set or Concatenate, both of which end in Take. Take also
 * drops the cached narrow copy, so GetNarrow always converts the current text. Conversions to and
 * from narrow text use the process locale. When the C runtime's whole-string call fails, they fall
 * back to converting the longest prefix one character at a time. A null buffer, left by Empty or a
 * move, reads as the empty string through GetBuffer.
 */
#include "foundation/wide_string.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "os/text.h"

namespace {

// Source copied for every empty result, and what GetBuffer returns when no buffer is held.
const wchar_t EMPTY_TEXT[] = L"";

// Format's scratch buffer: 1024 wide characters (2048 bytes of UTF-16) at
// first, as many more per retry.
constexpr size_t FORMAT_STEP = 1024;
// Beyond this a format is treated as failed (the formatter also reports
// encoding errors as "does not fit", which would otherwise retry forever).
constexpr size_t FORMAT_LIMIT = 1024 * 1024;

// Lets Append take a null pointer as zero characters.
size_t LengthOf(const wchar_t* text) { return text == nullptr ? 0 : std::wcslen(text); }

// The longest prefix of narrow that the locale converts.
std::unique_ptr<wchar_t[]> WidenPrefix(const char* narrow, size_t* length) {
    // Each converted character uses at least one byte, so remaining + 1 wide characters always
    // hold the result and its terminator.
    size_t remaining = std::strlen(narrow);
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[remaining + 1]);
    std::mbstate_t state{};
    size_t count = 0;
    while (remaining > 0) {
        wchar_t character = 0;
        size_t used = std::mbrtowc(&character, narrow, remaining, &state);
        // Zero would mean a NUL, which strlen rules out here, so the real stops are an invalid
        // sequence (-1) and one cut off at the end (-2); the characters before it are kept.
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            break;
        }
        buffer[count++] = character;
        narrow += used;
        remaining -= used;
    }
    buffer[count] = 0;
    *length = count;
    return buffer;
}

std::unique_ptr<char[]> NarrowPrefix(const wchar_t* text, size_t length) {
    // Room for the widest multibyte form of every character plus a terminator; for example, 3
    // characters at MB_CUR_MAX 4 give 13 bytes.
    const size_t perCharacter = MB_CUR_MAX;
    std::unique_ptr<char[]> buffer(new char[length * perCharacter + 1]);
    std::mbstate_t state{};
    size_t used = 0;
    char bytes[MB_LEN_MAX];
    for (size_t i = 0; i < length; ++i) {
        size_t count = std::wcrtomb(bytes, text[i], &state);
        // Stops at the first character the locale cannot express, so the result is the text before
        // it; the size test keeps the copy inside the buffer.
        if (count == static_cast<size_t>(-1) || used + count > length * perCharacter) {
            break;
        }
        std::memcpy(buffer.get() + used, bytes, count);
        used += count;
    }
    buffer[used] = 0;
    return buffer;
}

}  // namespace

// Allocates a buffer holding only the terminator, so a default string has a non-null buffer.
CWString::CWString() : m_Length(0) { Set(EMPTY_TEXT, 0); }

CWString::CWString(const wchar_t* text) : m_Length(0) { Assign(text); }

CWString::CWString(const char* narrow) : m_Length(0) {
    if (narrow == nullptr) {
        Set(EMPTY_TEXT, 0);
        return;
    }
    // Some runtimes count without checking, so both calls may fail.
    size_t length = std::mbstowcs(nullptr, narrow, 0);
    // The first call only counts, so length + 1 makes room for the terminator written below.
    if (length != static_cast<size_t>(-1)) {
        std::unique_ptr<wchar_t[]> buffer(new wchar_t[length + 1]);
        if (std::mbstowcs(buffer.get(), narrow, length + 1) != static_cast<size_t>(-1)) {
            buffer[length] = 0;
            // Scanned again: the length always ends at the first NUL.
            Set(buffer.get(), std::wcslen(buffer.get()));
            return;
        }
    }
    // One of the calls failed; length is reused as the count the prefix conversion reports.
    std::unique_ptr<wchar_t[]> prefix = WidenPrefix(narrow, &length);
    Set(prefix.get(), length);
}

CWString::CWString(const CWString& other) : m_Length(0) { Set(other.GetBuffer(), static_cast<size_t>(other.m_Length)); }

// Neither string keeps a narrow cache; the moved-from side is left with a null buffer and length
// 0, which reads as empty.
CWString::CWString(CWString&& other) noexcept : m_Length(other.m_Length), m_pBuffer(std::move(other.m_pBuffer)) {
    other.m_Length = 0;
    other.m_pNarrow.reset();
}

CWString::~CWString() = default;

CWString& CWString::operator=(const CWString& other) {
    Assign(other);
    return *this;
}

CWString& CWString::operator=(CWString&& other) noexcept {
    // The old narrow copy describes the replaced text, so it goes with it.
    if (this != &other) {
        m_Length = other.m_Length;
        m_pBuffer = std::move(other.m_pBuffer);
        m_pNarrow.reset();
        other.m_Length = 0;
        other.m_pNarrow.reset();
    }
    return *this;
}

CWString& CWString::operator=(const wchar_t* text) {
    Assign(text);
    return *this;
}

void CWString::Assign(const wchar_t* text) {
    if (text == nullptr) {
        text = EMPTY_TEXT;
    }
    Set(text, std::wcslen(text));
}

void CWString::Assign(const CWString& other) {
    // Self-assignment is skipped; it would only copy the text onto itself.
    if (this != &other) {
        Set(other.GetBuffer(), static_cast<size_t>(other.m_Length));
    }
}

void CWString::Empty() {
    m_pBuffer.reset();
    m_pNarrow.reset();
    m_Length = 0;
}

// Null after Empty or a move, yet callers still get a terminated string.
const wchar_t* CWString::GetBuffer() const { return m_pBuffer ? m_pBuffer.get() : EMPTY_TEXT; }

wchar_t CWString::GetAt(int32_t index) const {
    // Covers negative indexes and the terminator position: GetAt(3) on "abc" gives 0 without
    // reading the buffer.
    if (index < 0 || index >= m_Length) {
        return 0;
    }
    return m_pBuffer[index];
}

CWString CWString::operator+(const wchar_t* text) const {
    CWString result(*this);
    result.Append(text);
    return result;
}

CWString CWString::operator+(const CWString& other) const {
    CWString result(*this);
    result.Append(other);
    return result;
}

void CWString::Append(const wchar_t* text) { Concatenate(text, LengthOf(text)); }

void CWString::Append(const CWString& other) { Concatenate(other.GetBuffer(), static_cast<size_t>(other.m_Length)); }

void CWString::AppendChar(wchar_t character) {
    // NUL is dropped, so appending never puts a terminator inside the counted text; Concatenate
    // gets the local's address as a one-character text.
    if (character != 0) {
        Concatenate(&character, 1);
    }
}

CWString CWString::Left(int32_t count) const {
    CWString result;
    // A count of 0, a negative count or one above the length gives the empty string: Left(5) on
    // "abc" is empty, not "abc".
    if (count >= 1 && count <= m_Length) {
        result.Set(GetBuffer(), static_cast<size_t>(count));
    }
    return result;
}

CWString CWString::Mid(int32_t start, int32_t count) const {
    CWString result;
    // The sum is taken in 64 bits so a large count cannot overflow past the check; on "hello",
    // Mid(1, 3) is "ell" and Mid(3, 3) is empty.
    if (start >= 0 && start < m_Length && count >= 1 && static_cast<int64_t>(start) + count <= m_Length) {
        result.Set(GetBuffer() + start, static_cast<size_t>(count));
    }
    return result;
}

CWString CWString::Right() const {
    CWString result;
    if (m_Length > 0) {
        // Copies the single last character: "abc" gives "c".
        result.Set(GetBuffer() + m_Length - 1, 1);
    }
    return result;
}

void CWString::TrimLeft() {
    const wchar_t* text = GetBuffer();
    int32_t skip = 0;
    while (skip < m_Length && text[skip] == L' ') {
        ++skip;
    }
    // Rebuilds only when something was skipped: "  ab" gives skip 2 and becomes "ab".
    if (skip > 0) {
        Set(text + skip, static_cast<size_t>(m_Length - skip));
    }
}

void CWString::TrimRight(wchar_t character) {
    const wchar_t* text = GetBuffer();
    int32_t length = m_Length;
    // Removes every trailing copy of character: TrimRight(L'x') turns "abxx" into "ab".
    while (length > 0 && text[length - 1] == character) {
        --length;
    }
    if (length < m_Length) {
        Set(text, static_cast<size_t>(length));
    }
}

int32_t CWString::Find(const wchar_t* text) const {
    if (text == nullptr) {
        return -1;
    }
    const size_t wanted = std::wcslen(text);
    // This also keeps last below from wrapping around.
    if (wanted > static_cast<size_t>(m_Length)) {
        return -1;
    }
    const wchar_t* own = GetBuffer();
    const size_t last = static_cast<size_t>(m_Length) - wanted;
    // Tries each start in order, so the first match wins; an empty text matches at 0.
    for (size_t start = 0; start <= last; ++start) {
        if (std::wmemcmp(own + start, text, wanted) == 0) {
            return static_cast<int32_t>(start);
        }
    }
    return -1;
}

int32_t CWString::FindNoCase(const wchar_t* text) const {
    if (text == nullptr) {
        return -1;
    }
    CWString upperOwn(*this);
    CWString upperText(text);
    // Both copies have their own buffers, so upper-casing them in place
    // leaves this string and the caller's text alone.
    os::UpperCase(upperOwn.m_pBuffer.get());
    os::UpperCase(upperText.m_pBuffer.get());
    // Both copies have this string's length, so a position found in them is a position in this
    // string.
    return upperOwn.Find(upperText.GetBuffer());
}

const char* CWString::GetNarrow() const {
    const wchar_t* text = GetBuffer();
    // Some runtimes count without checking, so both calls may fail.
    const size_t length = std::wcstombs(nullptr, text, 0);
    // Both the count and the conversion are checked; on success the cache is replaced, and any
    // pointer an earlier call returned stops being valid.
    if (length != static_cast<size_t>(-1)) {
        std::unique_ptr<char[]> narrow(new char[length + 1]);
        if (std::wcstombs(narrow.get(), text, length + 1) != static_cast<size_t>(-1)) {
            narrow[length] = 0;
            m_pNarrow = std::move(narrow);
            return m_pNarrow.get();
        }
    }
    // Fallback that converts character by character up to the first one the locale rejects.
    m_pNarrow = NarrowPrefix(text, static_cast<size_t>(m_Length));
    return m_pNarrow.get();
}

void CWString::Format(const wchar_t* format, ...) {
    if (format == nullptr) {
        Set(EMPTY_TEXT, 0);
        return;
    }
    // Tries sizes of 1024, 2048 and so on up to FORMAT_LIMIT, at most 1024 attempts.
    for (size_t size = FORMAT_STEP; size <= FORMAT_LIMIT; size += FORMAT_STEP) {
        std::unique_ptr<wchar_t[]> scratch(new wchar_t[size]);
        // The arguments are restarted on each try because each formatting call uses up a va_list.
        va_list args;
        va_start(args, format);
        int written = os::FormatWide(scratch.get(), size, format, args);
        va_end(args);
        // The output fits only when its count leaves room for the terminator: 1500 characters fail
        // at 1024 and succeed at 2048.
        if (written >= 0 && static_cast<size_t>(written) < size) {
            scratch[written] = 0;
            // wcslen, not written, sets the length, so output holding a NUL ends there.
            Set(scratch.get(), std::wcslen(scratch.get()));
            return;
        }
    }
    // Every size up to the limit failed, or the formatter reported an error, so the result is
    // empty.
    Set(EMPTY_TEXT, 0);
}

void CWString::Take(std::unique_ptr<wchar_t[]> buffer, int32_t length) {
    m_pBuffer = std::move(buffer);
    m_Length = length;
    // The narrow copy described the replaced text.
    m_pNarrow.reset();
}

void CWString::Set(const wchar_t* text, size_t length) {
    // text may point into the current buffer: copy before releasing it.
    if (length > static_cast<size_t>(INT32_MAX) - 1) {
        // Caps length so that length + 1 still fits the int32_t kept in m_Length.
        length = static_cast<size_t>(INT32_MAX) - 1;
    }
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[length + 1]);
    if (length > 0) {
        std::wmemcpy(buffer.get(), text, length);
    }
    buffer[length] = 0;
    Take(std::move(buffer), static_cast<int32_t>(length));
}

void CWString::Concatenate(const wchar_t* text, size_t length) {
    // With nothing to add, the buffer and the narrow cache stay as they are.
    if (length == 0) {
        return;
    }
    const size_t own = static_cast<size_t>(m_Length);
    // Caps the total at INT32_MAX - 1; own is already within that cap, so the subtraction cannot
    // go below zero.
    if (length > static_cast<size_t>(INT32_MAX) - 1 - own) {
        length = static_cast<size_t>(INT32_MAX) - 1 - own;
    }
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[own + length + 1]);
    // The old buffer is still owned at this point, so appending a string to itself reads valid
    // text.
    std::wmemcpy(buffer.get(), GetBuffer(), own);
    std::wmemcpy(buffer.get() + own, text, length);
    buffer[own + length] = 0;
    Take(std::move(buffer), static_cast<int32_t>(own + length));
}
