// The system I/O driver's copy in the drivers directory, made when the
// host program lies on a network drive. The removal takes back only what the
// installation changed there: a file it created goes, a file it replaced
// gets its old contents back, a file that was already as needed stays.
//
// These files are the native system directory's, where the service looks:
// under WOW64 each operation on them runs with file-system redirection off,
// and leaves it as the caller had it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/wide_string.h"

class CSysioTargetFile {
public:
    // Copies source over target unless target is identical already. False
    // when a file cannot be read or the copy fails.
    bool Provide(const CWString& source, const CWString& target);
    // Deletes or restores what Provide changed; forgets it either way.
    void Withdraw(const CWString& target);
    // Forgets it without touching the file.
    void Forget();
    // Whether the target is a file that Provide created, and taking on one
    // that an earlier run of the plug-in created, so that Withdraw deletes it.
    bool IsCreated() const { return m_Created; }
    void ClaimCreated() { m_Created = true; }

private:
    bool m_Created = false;   // there was no target before
    bool m_Replaced = false;  // m_Original held the target before
    std::vector<uint8_t> m_Original;
};
