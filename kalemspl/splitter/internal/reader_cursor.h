// A synchronous cursor over the upstream reader, used while the reader thread is not
// running: detection, the survey passes at connection and the search of a seek. Reads
// do not move the position; the caller advances by what the parser consumed.
#pragma once

#include "dshow/interfaces.h"
#include "kalemspl/parser/input_survey.h"

class ReaderCursor final : public kalem::SurveyInput {
 public:
  // The reader is borrowed: the cursor lives no longer than the input's connection.
  explicit ReaderCursor(IAsyncReader* reader);
  HRESULT GetLength(LONGLONG* total);
  void SetPosition(LONGLONG position) { m_position = position; }
  LONGLONG Position() const { return m_position; }
  void Advance(LONG count) { m_position += count; }
  // Up to count bytes at the position; got 0 at the end of the input.
  HRESULT Read(LONG count, BYTE* buffer, LONG* got);

  bool ReadAtPlace(uint8_t* buffer, int32_t size, int32_t* got) override {
    return SUCCEEDED(Read(size, buffer, got));
  }
  void AdvancePlace(int32_t count) override { Advance(count); }
  void MovePlace(int64_t position) override { SetPosition(position); }

 private:
  LONG Available(LONG count) const;
  IAsyncReader* m_pReader;
  LONGLONG m_position = 0;
  LONGLONG m_total = 0;
};
