// Unique ids from a counter file shared by threads and processes: take an id (the file
// stays locked), then commit it or discard it.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"
#include "platform/uniquefd.h"

class CUIDGenerator {
 public:
  CUIDGenerator();
  CUIDGenerator(CString filePath, long upperLimit);
  virtual ~CUIDGenerator();
  CUIDGenerator(const CUIDGenerator&) = delete;
  CUIDGenerator& operator=(const CUIDGenerator&) = delete;

  void SetFileName(CString filePath);
  void SetUpperLimit(long upperLimit);
  // The next id (1 or more); -1 when the file cannot be opened or created (another
  // holder kept it for about 5 s); -2 while an id is pending.
  long GenerateNewUID();
  void CommitNewUID();
  void DiscardNewUID();

 private:
  void Release();

  long m_UpperLimit = 2147483647;
  CString m_FileName;
  UniqueFd m_File;  // open and locked while an id is pending
  long m_NewUID = 0;
  BOOL m_Pending = FALSE;
};
