// A catalogue deleted while the service runs: how it is recognised, and how the flush
// threads ask the indexing thread to start its folder again.
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/sync.h"

// TRUE when the catalogue directory is gone or holds no file (its index was deleted).
// A writer open on such a catalogue must be let go without closing it: the engine
// aborts the process when it commits into deleted files.
bool CatalogueIsMissing(const CString& catalogue);

// A folder start made or found this catalogue: from now on, its disappearance is a deletion.
void NoteCatalogueInUse(const CString& catalogue);
// TRUE when the directory of a catalogue noted in use is another one than the folder start
// made or found: deleted, then made again by a late write, it holds only a remnant.
bool CatalogueWasReplaced(const CString& catalogue);
// TRUE when a catalogue noted in use is missing, or was replaced, now. Unknown catalogues are never deleted:
// the index library creates them when a writer first opens.
bool CatalogueWasDeleted(const CString& catalogue);

// Asks for the folder of this catalogue to be started again (by the indexing thread,
// which alone creates catalogues). Asking twice is asking once.
void RequestCatalogueRestart(const CString& catalogue);
// TRUE while a request waits; the indexing thread's long waits end early on it.
bool CatalogueRestartRequested();
// Waits on `event` (the indexing thread's module event) up to `milliseconds`, or until a
// restart is asked for: a request sets the event of the thread waiting here, so the wait
// blocks rather than looks at the request flag on a short time-out.
void WaitForEventOrRestartRequest(CEvent& event, DWORD milliseconds);
// The catalogues asked for since the last call, and the list emptied.
std::vector<CString> TakeCataloguesToRestart();
