/*
 * Reads byte ranges at a position the caller moves, cutting each request to the last known input
 * length and asking for that length again when a read falls short.
 */
#include "kalemspl/splitter/internal/reader_cursor.h"

#include <algorithm>

ReaderCursor::ReaderCursor(IAsyncReader* reader) : m_pReader(reader) {
  LONGLONG available = 0;
  m_pReader->Length(&m_total, &available);
}

HRESULT ReaderCursor::GetLength(LONGLONG* total) {
  LONGLONG available = 0;
  const HRESULT hr = m_pReader->Length(&m_total, &available);
  *total = m_total;
  return hr;
}

LONG ReaderCursor::Available(LONG count) const {
  // With a total of 1000, position 900 and count 200 this gives 100; a position past the end gives
  // 0.
  return static_cast<LONG>(std::clamp<LONGLONG>(m_total - m_position, 0, count));
}

HRESULT ReaderCursor::Read(LONG count, BYTE* buffer, LONG* got) {
  *got = 0;
  LONG length = Available(count);
  if (length == 0) return S_OK;
  HRESULT hr = m_pReader->SyncRead(m_position, length, buffer);
  // S_FALSE, a partial read, also goes on to the retry below.
  if (hr == S_OK) {
    *got = length;
    return S_OK;
  }
  // The input may have grown or shrunk: read what the new length allows.
  LONGLONG total = 0;
  hr = GetLength(&total);
  if (FAILED(hr)) return hr;
  length = Available(count);
  if (length == 0) return S_OK;
  *got = length;
  return m_pReader->SyncRead(m_position, length, buffer);
}
