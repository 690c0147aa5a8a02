// Emptying the catalogue of every indexed folder, with the service stopped meanwhile.
#pragma once

#include "common/Folder.h"
#include "common/IndexingConfig.h"
#include "platform/cstring.h"

namespace mistlake {

// Where the rebuild shows its progress; called on the rebuild's own thread.
class IRebuildProgress {
 public:
  virtual ~IRebuildProgress() = default;
  virtual void SetRange(int lower, int upper) = 0;
  virtual void SetPos(int position) = 0;
  virtual void SetStep(int step) = 0;
  virtual void StepIt() = 0;
  virtual void SetStatusText(const CString& text) = 0;
};

class CRebuildCatalogues {
 public:
  // How often a service that still runs after the stop request is checked, and how
  // long to wait between two checks.
  static constexpr int STOP_CHECKS = 6;
  static constexpr DWORD STOP_CHECK_INTERVAL_MS = 60000;

  CRebuildCatalogues(const CIndexingConfig& config, IRebuildProgress& progress)
      : m_config(config), m_progress(progress) {}

  // The whole rebuild: stop the service when it runs, empty each indexed folder's
  // catalogue directory, start the service again when it ran.
  void RebuildCatalogues();

  // The folder's catalogue directory by the service's own rule; empty when it has none.
  static CString GetCatalogueDirectory(const PX::CFolder& folder, const CIndexingConfig& config);
  // A reference that would name a directory outside the catalogue place.
  static bool IsUnsafeReference(const CString& reference);
  // Deletes every file directly in the directory; sub-directories stay.
  static void DeleteCatalogueFiles(const CString& directory);

 private:
  const CIndexingConfig& m_config;
  IRebuildProgress& m_progress;
};

}  // namespace mistlake
