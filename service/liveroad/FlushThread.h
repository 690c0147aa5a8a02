// The flush thread of a catalogue and the handling of one file event on the calling thread.
#pragma once

#include <atomic>

#include "platform/cstring.h"
#include "platform/types.h"

class CTool_Indexer;
class CTool_FileSystem;
class CTool_QuickPDFLib;

// How old an event must be before its file is indexed: a PDF (any file but XML) and an XML.
// Only tests change them.
extern std::atomic<int> FlushSettleSeconds;
extern std::atomic<int> FlushSettleSecondsXml;

// The thread procedure of a catalogue's flush thread.
UINT FlushThread(CString catalogPath);

// Handles one event now (the drain); TRUE when the catalogue changed. A locked file, or a
// writer that is busy, puts the event back at the end of the queue; a write the catalogue
// refused (full disk) puts it back at the head and sets *refused. The drain hands it no
// PDF to read: those wait for the flush thread.
BOOL ProcessEventNow(CString path, int action, CString catalogPath, CTool_Indexer* indexTool,
                     CTool_FileSystem* fileSystem, CTool_QuickPDFLib* pdfTool, BOOL* refused = nullptr);
