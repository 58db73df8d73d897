/*
 * Turns a name pattern and a running counter into file names, and publishes names, lengths and
 * failures through parameters, the event log and the debugger output. A start calls TakePattern,
 * which reads "Path" into m_Pattern; each new file then calls NextFileName. The name that leaves
 * in m_FileName is what get_filename returns and what Report looks for when it shortens a log
 * line. put_filename and get_filename take the first mutex because they touch these same strings.
 */
#include "stream_components/internal/file_writer.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "framework/scoped_bstr.h"
#include "stream_components/file_name_pattern.h"
#include "win32/debug.h"
#include "win32/strings.h"

namespace {

// Progress integers: no units, no upper bound that the writers keep to.
X_INT ProgressParameter(void* owner, const OLECHAR* name) {
  X_INT parameter(owner, name, nullptr, 0, 0, 0, -1, 1, 1, 1, 0);
  parameter.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  return parameter;
}

X_TEXT TextParameter(void* owner, const OLECHAR* name) {
  X_TEXT parameter(owner, name, nullptr, 0, 0, {{0, u""}});
  parameter.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  return parameter;
}

// The event log keeps the first 127 characters of a text: a line too long for it keeps its reason
// whole and names the file by the end of its path, what is cut before it shown as "...".
std::string FitForLog(const std::string& text, const std::string& name) {
  constexpr size_t kLogged = std::size(KLM_EVENT_LOG_ENTRY{}.wcText) - 1;
  const size_t at = name.empty() ? std::string::npos : text.find(name);
  if (text.size() <= kLogged || at == std::string::npos) return text;
  constexpr std::string_view kCut = "...";
  // What the reason and the dots leave over goes to the end of the name: with a limit of 127, a
  // text of 200 bytes holding a name of 150 has 53 fixed bytes, so the last 74 of the name stay.
  // Lengths are UTF-8 bytes, never fewer than the UTF-16 units logged, so the limit holds.
  const size_t room = kLogged - std::min(kLogged, text.size() - name.size() + kCut.size());
  size_t from = name.size() - std::min(room, name.size());
  while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
  return text.substr(0, at) + std::string(kCut) + name.substr(from) + text.substr(at + name.size());
}

void SetText(X_TEXT& parameter, const std::string& text) {
  CScopedBstr wide(Kr4Utf8ToUtf16(text).c_str());
  parameter.put_Text(wide);
}

}  // namespace

CFileWriter::CFileWriter(size_t longestName)
    : m_llLength(0),
      m_lCounter(0),
      m_Length(ProgressParameter(Self(), u"Length")),
      m_LengthInMB(ProgressParameter(Self(), u"Length in MB")),
      m_Position(ProgressParameter(Self(), u"Position")),
      m_Path(TextParameter(Self(), u"Path")),
      m_LastUsedPath(TextParameter(Self(), u"Last Used Path")),
      m_LongestName(longestName) {
  DeclareStreams({0}, {});
  for (X_PARAMETER* parameter :
       {static_cast<X_PARAMETER*>(&m_Length), static_cast<X_PARAMETER*>(&m_LengthInMB),
        static_cast<X_PARAMETER*>(&m_Position), static_cast<X_PARAMETER*>(&m_Path),
        static_cast<X_PARAMETER*>(&m_LastUsedPath)})
    m_Parameters.AddTail(parameter);
}

// The list holds addresses of members of this class, so it is emptied while they still exist.
CFileWriter::~CFileWriter() { m_Parameters.RemoveAll(); }

STDMETHODIMP CFileWriter::EndOfStream(LONG) {
  CMutexLock wait(m_Mutex1);
  return S_OK;
}

STDMETHODIMP CFileWriter::get_filename(BSTR* pVal) {
  if (!pVal) return E_FAIL;
  CMutexLock lock(m_Mutex1);
  *pVal = SysAllocString(Kr4Utf8ToUtf16(m_FileName).c_str());
  return S_OK;
}

// Takes the first mutex, unlike the interface's other methods: the pattern and
// the name are strings that a start or a packet may be reading.
STDMETHODIMP CFileWriter::put_filename(BSTR newVal) {
  CMutexLock lock(m_Mutex1);
  m_Pattern = Kr4Utf16ToUtf8(newVal ? newVal : u"");
  m_lCounter = 0;
  m_FileName.clear();
  // "Path" has to follow the new pattern, because TakePattern reads it again at the next start and
  // would otherwise bring the old one back.
  m_Path.put_Text(newVal);
  ShowLastUsedPath({});
  return S_OK;
}

STDMETHODIMP CFileWriter::get_Length(LONGLONG* pVal) {
  if (!pVal) return E_FAIL;
  *pVal = m_llLength;
  return S_OK;
}

// Leaves the counter alone, so the numbering goes on from one start to the next.
bool CFileWriter::TakePattern() {
  CScopedBstr text;
  m_Path.get_Text(&text);
  if (text) m_Pattern = Kr4Utf16ToUtf8(static_cast<BSTR>(text));
  return !m_Pattern.empty();
}

std::string CFileWriter::NextFileName() {
  m_FileName = sinks::ExpandFileName(m_Pattern, m_lCounter);
  // The number is used up even if the file then fails to open. Adding as ULONG makes the step
  // after 2147483647 wrap to a negative number instead of overflowing a signed value.
  m_lCounter = static_cast<LONG>(static_cast<ULONG>(m_lCounter) + 1);
  return m_FileName;
}

bool CFileWriter::NameFits(const std::string& name, std::string& error) const {
  if (name.size() <= m_LongestName) return true;
  error = "cannot write " + name + ": the name is longer than " + std::to_string(m_LongestName) +
          " characters";
  return false;
}

void CFileWriter::ShowProgress(LONGLONG position) {
  m_Position = static_cast<LONG>(position);
  m_Length = static_cast<LONG>(m_llLength);
  m_LengthInMB = static_cast<LONG>(m_llLength / 1024 / 1024);
}

void CFileWriter::ShowLastUsedPath(const std::string& name) { SetText(m_LastUsedPath, name); }

HRESULT CFileWriter::Report(const std::string& text, LONG type, HRESULT hr) {
  LogEvent(Kr4Utf8ToUtf16(FitForLog(text, m_FileName)), type, ELP_HIGH, hr, 0);
  OutputDebugStringA(("--- " + text + "\n").c_str());
  return hr;
}
