// One change notification of a catalogue document, waiting in its catalogue's queue.
#pragma once

#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/types.h"

class CTool_Indexer;
class CTool_FileSystem;
class CTool_QuickPDFLib;

// A value: copied, assigned and destroyed member by member. The tools are borrowed.
struct FileEventRecord {
  CString path;
  int action = -1;         // FILE_ACTION_ADDED ... FILE_ACTION_RENAMED_NEW_NAME (platform/dirwatch)
  ULONGLONG queuedAt = 0;  // when the event was queued: milliseconds of the monotonic clock
  CTool_Indexer* indexTool = nullptr;
  CTool_FileSystem* fileSystem = nullptr;
  CTool_QuickPDFLib* pdfTool = nullptr;
  CString catalogPath;
  // A document a folder start found and left to the flush thread to read: read at once (no
  // settle time), and counted until the start's line can be logged.
  bool fromStart = false;
  // Such a document that the start's snapshot did not hold: it has no old document to delete.
  bool notCatalogued = false;

  // A record of an event queued now.
  static FileEventRecord QueuedNow(const CString& path, int action, const CString& catalogPath,
                                   CTool_Indexer* indexTool, CTool_FileSystem* fileSystem, CTool_QuickPDFLib* pdfTool) {
    FileEventRecord record;
    record.path = path;
    record.action = action;
    record.queuedAt = GetTickCount64();
    record.indexTool = indexTool;
    record.fileSystem = fileSystem;
    record.pdfTool = pdfTool;
    record.catalogPath = catalogPath;
    return record;
  }

  // An empty record: no path, action -1, no tools.
  bool IsEmpty() const { return action == -1 && path.IsEmpty(); }
};
