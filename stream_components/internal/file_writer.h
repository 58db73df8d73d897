// What the two file writers share: the file-name pattern and counter, the five
// progress parameters, IMindlessFileWriter's name and length methods, and the
// report of a file that cannot be created or written.
#pragma once

#include <cstddef>
#include <string>

#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "framework/x_int.h"
#include "framework/x_text.h"

// Why a writer whose "Path" is empty refuses to start: it would write nowhere.
inline constexpr char kNoFileName[] = "no file name: its \"Path\" is empty";

class CFileWriter : public Kr4ComObjectRoot,
                    public IBaseComponentImpl,
                    public Kr4DispatchImpl<IMindlessFileWriter> {
 public:
  // Returns once a packet being written is finished.
  STDMETHODIMP EndOfStream(LONG lStreamId) override;

  // IMindlessFileWriter
  STDMETHODIMP get_filename(BSTR* pVal) override;
  // Sets the pattern at once and restarts the counter; an open file stays open.
  STDMETHODIMP put_filename(BSTR newVal) override;
  STDMETHODIMP get_Length(LONGLONG* pVal) override;

 protected:
  // Expanded names longer than longestName are refused, not cut.
  explicit CFileWriter(size_t longestName);
  ~CFileWriter();

  // The pattern from "Path" (kept when "Path" gives no string); false when it is empty,
  // which refuses the start.
  bool TakePattern();
  // The name of the next file, which takes the counter's number.
  std::string NextFileName();
  // A name the pattern gave, checked against the longest name.
  bool NameFits(const std::string& name, std::string& error) const;
  // The three integer parameters from position and the length.
  void ShowProgress(LONGLONG position);
  void ShowLastUsedPath(const std::string& name);
  // An entry in the event log and the debugger output; returns the failure.
  HRESULT Report(const std::string& text, LONG type = ELT_ERROR, HRESULT hr = E_FAIL);

  std::string m_Pattern;
  std::string m_FileName;
  LONGLONG m_llLength;
  LONG m_lCounter;
  X_INT m_Length;
  X_INT m_LengthInMB;
  X_INT m_Position;
  X_TEXT m_Path;
  X_TEXT m_LastUsedPath;

 private:
  const size_t m_LongestName;
};

// The interface map of a file writer class.
#define KR4_FILE_WRITER_INTERFACE_MAP(Class) \
  KR4_BEGIN_INTERFACE_MAP(Class)             \
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()     \
  KR4_INTERFACE_ENTRY(IMindlessFileWriter)   \
  KR4_END_INTERFACE_MAP()
