// Service and processor definitions and their ".cfg" files.
#include "framework/ServiceDefinition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "framework/KestrixModule.h"
#include "platform/inifile.h"
#include "platform/uniquefd.h"

namespace {

// Default that marks a missing index key in Merge, so a section literally named this would end the
// scan.
const char kNotFound[] = "-not-found-";
constexpr int kTextLimit = 255;  // texts are read into 256-character buffers
constexpr int kDirLimit = 259;   // PylornBinServerDir: 260 characters

// Cuts over-long values to limit characters. Example: a 300-character ModuleName keeps its first
// 255.
CString ReadText(const CString& file, const CString& section, const char* key, const char* def,
                 int limit = kTextLimit) {
  CString v = platform::ini::GetString(section, key, def, file);
  return v.GetLength() > limit ? v.Left(limit) : v;
}

CString Decimal(int value) {
  CString s;
  s.Format("%d", value);
  return s;
}

// The scrambling of stored passwords: the printable ASCII characters trade places with
// the bytes 0xA1 to 0xFF under a fixed shuffle; every other byte stays. This keeps a
// scrambled printable password free of blanks, quotes and line breaks, so it survives
// the INI file intact.
struct Scrambler {
  // encode starts as the identity, so bytes outside both swapped ranges map to themselves.
  std::array<unsigned char, 256> encode{}, decode{};
  Scrambler() {
    for (int b = 0; b < 256; ++b) encode[b] = static_cast<unsigned char>(b);
    for (int i = 0; i < 95; ++i) {
      // Because 37 and 95 share no factor, this formula gives each of the 95 slots exactly once,
      // so every printable byte is paired with a distinct byte in 0xA1-0xFF. Example: i = 0, a
      // blank, gives 11, so 0x20 and 0xAC swap.
      int shuffled = (i * 37 + 11) % 95;
      encode[0x20 + i] = static_cast<unsigned char>(0xA1 + shuffled);
      encode[0xA1 + shuffled] = static_cast<unsigned char>(0x20 + i);
    }
    // decode is filled as the exact inverse of encode, so decoding an encoded text gives back the
    // same bytes.
    for (int b = 0; b < 256; ++b) decode[encode[b]] = static_cast<unsigned char>(b);
  }
};
const Scrambler& TheScrambler() {
  // Built on first use and shared by every later call.
  static const Scrambler s;
  return s;
}

// Maps each byte through table while walking the text from its end, so the result also comes out
// reversed. Example: "ab" becomes table['b'] followed by table['a']. Reversing twice restores the
// order, so encoding and decoding use the same walk.
CString Reverse(const CString& text, const std::array<unsigned char, 256>& table) {
  std::string in = text.GetString(), out;
  for (auto it = in.rbegin(); it != in.rend(); ++it) out += static_cast<char>(table[static_cast<unsigned char>(*it)]);
  return out.c_str();
}

// The INI reader trims blanks, tabs and line ends around a value and takes off one pair of
// surrounding quotes. A scrambled password that would lose a byte that way is written
// between quotes, which the reader takes off again; every other one is written bare, as
// it always was, so files written before read as they did.
CString ProtectedFromTrimming(const CString& scrambled) {
  const std::string s = scrambled.GetString();
  // Example: a password ending in a tab, a byte outside the swapped range, scrambles to a value
  // that starts with that tab, so it is quoted. A password made only of printable characters
  // scrambles to bytes 0xA1-0xFF and stays bare.
  if (s.empty()) return scrambled;
  const auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // A value counts as quoted only with at least two characters, so a lone quote character is
  // written bare.
  const bool quoted = s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
  if (!trimmed(s.front()) && !trimmed(s.back()) && !quoted) return scrambled;
  return "\"" + scrambled + "\"";
}

// Deletes the old file before a full rewrite; FALSE (with the message) when it stays.
bool DeleteOldVersion(const CString& filePath) {
  // A file that does not exist counts as deleted, so writing a new file goes ahead. errno is
  // looked at only when unlink fails.
  if (::unlink(filePath) == 0 || errno == ENOENT) return true;
  CString text = "ERROR : cannot delete old version of \n\n" + filePath;
  CKestrixModule::ShowMessage(text, true);
  return false;
}

template <typename Array, typename Entry>
int Merge(Array& array, const CString& filePath, const char* indexSection, const char* indexKey) {
  // Reads the index keys Module1, Module2, and so on (or Processor1, ...) and stops at the first
  // missing number. Example: with Module1 and Module3 present, only Module1's section is read.
  for (int n = 1;; ++n) {
    CString key;
    key.Format("%s%d", indexKey, n);
    CString section = ReadText(filePath, indexSection, key, kNotFound);
    if (section == kNotFound) break;
    // Each entry is added whatever Read returns, so one that fails Read's checks still joins the
    // list. Add takes ownership. The function returns TRUE even when it finds nothing.
    auto* entry = new Entry;
    entry->Read(filePath, section);
    array.Add(entry);
  }
  return TRUE;
}

template <typename Array>
int WriteAll(const Array& array, const CString& filePath, const char* indexSection, const char* indexKey,
             mode_t mode = 0644) {
  // If the delete fails, the write stops before anything changes and returns FALSE.
  if (!DeleteOldVersion(filePath)) return FALSE;
  // The file is made here so that it has its mode before anything is written to it.
  const UniqueFd created(::open(filePath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  for (int p = 0; p < array.GetSize(); ++p) {
    auto* entry = array.GetAt(p);
    // A null slot is skipped but still uses up its index number. Example: entries at 1 and 3 with
    // a null at 2 write Module1 and Module3, and a later Merge stops after Module1.
    if (entry == nullptr) continue;
    CString key;
    key.Format("%s%d", indexKey, p + 1);
    platform::ini::WriteString(indexSection, key, entry->SectionName, filePath);
    // The index key is written first, then the entry writes its own section, named by its
    // SectionName. Entries that share a SectionName write into the same section.
    entry->Write(filePath);
  }
  return TRUE;
}

}  // namespace

// ---- CServiceDefinition ---------------------------------------------------------------

CServiceDefinition::CServiceDefinition() = default;
// A null pointer leaves the default values.
CServiceDefinition::CServiceDefinition(CServiceDefinition* other) {
  if (other) *this = *other;
}
CServiceDefinition::CServiceDefinition(const CServiceDefinition& other) = default;
CServiceDefinition& CServiceDefinition::operator=(const CServiceDefinition& other) = default;
CServiceDefinition::~CServiceDefinition() = default;

int CServiceDefinition::Read(CString filePath, CString section) {
  // SectionName is kept so that Write goes back to the same section.
  SectionName = section;
  ModuleName = ReadText(filePath, section, "ModuleName", "");
  InternalName = ReadText(filePath, section, "InternalName", "");
  ServiceProgram = ReadText(filePath, section, "ServiceProgram", "");
  SetupProgram = ReadText(filePath, section, "SetupProgram", "");
  Dependencies = ReadText(filePath, section, "Dependencies", "");
  TargetProcessors = ReadText(filePath, section, "TargetProcessors", "");
  InstallProgram = ReadText(filePath, section, "InstallProgram", "");
  // Only "yes", in any case, turns auto start on. A missing key reads as "No", so the member's
  // TRUE default holds only for entries that are never read.
  CString autoStart = ReadText(filePath, section, "AutoStartAtBoot", "No");
  autoStart.MakeUpper();
  AutoStartAtBoot = autoStart == "YES" ? TRUE : FALSE;
  LoadOrder = platform::ini::GetInt(section, "LoadOrder", 0, filePath);
  // -1 means the ModuleID key is missing, the same as the member's default.
  ModuleID = platform::ini::GetInt(section, "ModuleID", -1, filePath);
  // Falls back after reading, so ModuleName is not empty whenever InternalName is not.
  if (ModuleName.IsEmpty()) ModuleName = InternalName;
  return (!InternalName.IsEmpty() && !ServiceProgram.IsEmpty()) ? TRUE : FALSE;
}

int CServiceDefinition::Write(CString filePath) {
  auto put = [&](const char* key, const CString& value) {
    platform::ini::WriteString(SectionName, key, value, filePath);
  };
  // Every field is written, empty ones too, so a rewrite restores each key Read looks for. "Yes"
  // and "No" pass Read's upper-case comparison.
  put("ModuleID", Decimal(ModuleID));
  put("ModuleName", ModuleName);
  put("InternalName", InternalName);
  put("ServiceProgram", ServiceProgram);
  put("InstallProgram", InstallProgram);
  put("SetupProgram", SetupProgram);
  put("Dependencies", Dependencies);
  put("TargetProcessors", TargetProcessors);
  put("LoadOrder", Decimal(LoadOrder));
  put("AutoStartAtBoot", AutoStartAtBoot ? "Yes" : "No");
  return TRUE;
}

int CServiceDefinition::MayRunOnProcessor(int processorID) {
  // Exactly "*" allows every processor. Otherwise the list holds IDs separated by blanks.
  if (TargetProcessors == "*") return TRUE;
  // Padding with blanks makes only whole IDs match. Example: for the list "1 12" and ID 2, " 2 "
  // is not in " 1 12 ", while ID 12 is found.
  CString list = " " + TargetProcessors + " ";
  CString id;
  id.Format(" %d ", processorID);
  return list.Find(id) >= 0 ? TRUE : FALSE;
}

void CServiceDefinition::AddToTargetProcessors(int processorID) {
  if (MayRunOnProcessor(processorID)) return;
  // Appends the ID and a trailing blank. Example: an empty list gets 4 and then 5 as "4 5 ". An ID
  // already allowed, or any ID when the list is "*", adds nothing.
  TargetProcessors.AppendFormat("%d ", processorID);
}

// ---- CProcessorDefinition -------------------------------------------------------------

CProcessorDefinition::CProcessorDefinition() = default;
CProcessorDefinition::CProcessorDefinition(CProcessorDefinition* other) {
  if (other) *this = *other;
}
CProcessorDefinition::CProcessorDefinition(const CProcessorDefinition& other) = default;
CProcessorDefinition& CProcessorDefinition::operator=(const CProcessorDefinition& other) = default;
CProcessorDefinition::~CProcessorDefinition() = default;

int CProcessorDefinition::Read(CString filePath, CString section) {
  SectionName = section;
  // The default NoID marks a missing ID key, which makes Read return FALSE.
  ID = platform::ini::GetInt(section, "ID", NoID, filePath);
  Description = ReadText(filePath, section, "Description", "");
  MachineName = ReadText(filePath, section, "MachineName", "");
  UserName = ReadText(filePath, section, "UserName", "");
  // The file holds only the scrambled form; the plain password exists only in memory after this
  // decode.
  Password = DecodePassword(ReadText(filePath, section, "Password", ""));
  // The directory gets kDirLimit, 259 characters, instead of the 255 allowed for other texts.
  PylornBinServerDir = ReadText(filePath, section, "PylornBinServerDir", "", kDirLimit);
  return (ID != NoID && !MachineName.IsEmpty()) ? TRUE : FALSE;
}

int CProcessorDefinition::Write(CString filePath) {
  auto put = [&](const char* key, const CString& value) {
    platform::ini::WriteString(SectionName, key, value, filePath);
  };
  put("ID", Decimal(ID));
  put("Description", Description);
  put("MachineName", MachineName);
  put("UserName", UserName);
  // Scrambled, then quoted when trimming would cost a byte, so that Read's decode gets back the
  // same password.
  put("Password", ProtectedFromTrimming(EncodePassword(Password)));
  put("PylornBinServerDir", PylornBinServerDir);
  return TRUE;
}

CString CProcessorDefinition::EncodePassword(CString plain) { return Reverse(plain, TheScrambler().encode); }
CString CProcessorDefinition::DecodePassword(CString stored) { return Reverse(stored, TheScrambler().decode); }

// ---- Arrays -----------------------------------------------------------------------

template <typename T>
T* CDefinitionsArray<T>::GetAt(int index) const {
  // Throws rather than returning nullptr, so a null from GetAt only ever means a null slot.
  if (index < 0 || index >= GetSize()) throw std::invalid_argument("definition index out of range");
  return m_entries[static_cast<size_t>(index)].get();
}

template <typename T>
int CDefinitionsArray<T>::Add(T* entry) {
  // The unique_ptr takes ownership at once, so entry must not be owned or deleted anywhere else.
  m_entries.emplace_back(entry);
  return GetSize() - 1;
}

template <typename T>
void CDefinitionsArray<T>::RemoveAt(int index, int count) {
  // index + count may equal GetSize(), so the tail can be removed; RemoveAt(0, GetSize()) empties
  // the list.
  if (index < 0 || count < 0 || index + count > GetSize()) throw std::invalid_argument("definition range out of range");
  m_entries.erase(m_entries.begin() + index, m_entries.begin() + index + count);
}

// The member templates are defined only in this file, so these two element types are the ones
// other files can use.
template class CDefinitionsArray<CServiceDefinition>;
template class CDefinitionsArray<CProcessorDefinition>;

int CServiceDefinitionsArray::ReadDefinitionFile(CString filePath) {
  // Read replaces the list; Merge appends to what is already there.
  RemoveAll();
  return MergeDefinitionFile(filePath);
}

int CServiceDefinitionsArray::MergeDefinitionFile(CString filePath) {
  return Merge<CServiceDefinitionsArray, CServiceDefinition>(*this, filePath, "Modules", "Module");
}

int CServiceDefinitionsArray::WriteDefinitionFile(CString filePath) {
  return WriteAll(*this, filePath, "Modules", "Module");
}

// Matches on module name, internal name and service program, not on ModuleID as operator== does.
// Returns -1 for a null entry or when nothing matches.
int CServiceDefinitionsArray::Find(CServiceDefinition* entry) const {
  if (entry == nullptr) return -1;
  for (int i = 0; i < GetSize(); ++i) {
    const auto* e = m_entries[static_cast<size_t>(i)].get();
    if (e && e->ModuleName == entry->ModuleName && e->InternalName == entry->InternalName &&
        e->ServiceProgram == entry->ServiceProgram)
      return i;
  }
  return -1;
}

// Insertion sort that places each entry after every entry with an equal or lower LoadOrder, so
// equal orders keep their list order. Example: orders 2, 1, 2 become 1, the first 2, the second 2.
// Null slots are dropped, which shrinks the list.
void CServiceDefinitionsArray::SortByLoadOrder() {
  std::vector<std::unique_ptr<CServiceDefinition>> sorted;
  for (auto& e : m_entries) {
    if (!e) continue;
    auto pos = sorted.begin();
    while (pos != sorted.end() && (*pos)->LoadOrder <= e->LoadOrder) ++pos;
    sorted.insert(pos, std::move(e));
  }
  m_entries = std::move(sorted);
}

int CProcessorDefinitionsArray::ReadDefinitionFile(CString filePath) {
  RemoveAll();
  return MergeDefinitionFile(filePath);
}

int CProcessorDefinitionsArray::MergeDefinitionFile(CString filePath) {
  return Merge<CProcessorDefinitionsArray, CProcessorDefinition>(*this, filePath, "Processors", "Processor");
}

int CProcessorDefinitionsArray::WriteDefinitionFile(CString filePath) {
  // The scrambled password can be unscrambled by anyone who reads the file: the new
  // file is the owner's only.
  return WriteAll(*this, filePath, "Processors", "Processor", 0600);
}

// The first entry whose machine name matches is returned; the list keeps ownership of it.
CProcessorDefinition* CProcessorDefinitionsArray::Find(CString machineName) const {
  for (const auto& e : m_entries)
    if (e && e->MachineName == machineName) return e.get();
  return nullptr;
}

// Compares pointers, not contents, so a copy of an entry gives -1.
int CProcessorDefinitionsArray::GetIndex(CProcessorDefinition* entry) const {
  for (int i = 0; i < GetSize(); ++i)
    if (m_entries[static_cast<size_t>(i)].get() == entry) return i;
  return -1;
}

void CProcessorDefinitionsArray::SynchronizeWithMaster(CProcessorDefinitionsArray* master) {
  if (master == nullptr) return;
  // Walks backwards so that RemoveAt does not shift entries still to be visited. Entries are
  // matched only by MachineName, so a kept entry whose other fields differ from the master's stays
  // as it is.
  for (int i = GetSize() - 1; i >= 0; --i) {
    auto* e = m_entries[static_cast<size_t>(i)].get();
    if (e && master->Find(e->MachineName) == nullptr) RemoveAt(i);
  }
  for (int i = 0; i < master->GetSize(); ++i) {
    auto* m = master->GetAt(i);
    // Adds copies, so the two lists share no added entry and each deletes its own.
    if (m && Find(m->MachineName) == nullptr) Add(new CProcessorDefinition(*m));
  }
}
