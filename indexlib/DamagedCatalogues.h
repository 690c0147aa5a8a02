// Catalogues the engine could not open as they stand on disk. The engine's opening of a
// catalogue whose segment files are damaged fails after building part of a segment reader,
// which it never frees (some 5 KB an attempt). A catalogue that failed so is not opened
// again until one of its files changes (a writer repaired or replaced it): every check of
// it (a search, a count, an existence check of the flush thread) fails at once, with the
// engine's first message, and keeps nothing.
#pragma once

#include <string>

namespace indexmill {

// The catalogue's files as they stand: each regular file's name, size and change time.
std::string CatalogueFingerprint(const char* directory);

// The engine's message when the catalogue failed to open with exactly the files it holds
// now, or empty. Costs a look-up only while no catalogue is noted.
std::string KnownDamage(const char* directory);
// The catalogue failed to open with these files, and nothing changed while it was tried.
void NoteDamage(const char* directory, const std::string& fingerprint, const std::string& message);
// The catalogue opened: whatever was noted of it is forgotten.
void ForgetDamage(const char* directory);

}  // namespace indexmill
