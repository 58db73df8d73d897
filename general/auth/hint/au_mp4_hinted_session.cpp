/*
 * Builds on the SDP session: each stream starts as an SDP stream and is either handed out as it
 * is, when embedded, or wrapped in a hinted stream that this session owns. close finishes the
 * streams, then puts the SDP text into the movie, and lets the base class close last.
 */
#include "general/auth/hint/au_mp4_hinted_session.h"

#include <new>

#include "general/os/os_error.h"

// Finds only streams that close has not already deleted.
AU_MP4HintedOutputSession::~AU_MP4HintedOutputSession() {
  for (AU_MP4HintedOutputStream* s : hinted_) delete s;
}

int AU_MP4HintedOutputSession::createStream(const AU_StreamInfo* info, AU_OutputStream** stream) {
  if (info == nullptr || stream == nullptr) return OS_ERR_MEMORY;
  AU_SDPOutputStream* sdp = nullptr;
  if (const int rc = createSdpStream(*info, &sdp)) return rc;
  if (embedded(*sdp)) {
    // The list only borrows the stream: it is closed through it, not deleted.
    embedded_.push_back(sdp);
    *stream = sdp;
    return OS_OK;
  }
  AU_HintSetup setup;
  setup.maxPacketSize = maxPacketSize_;
  setup.orderedTransmission = orderedTransmission_;
  setup.streamingProfile = uint32_t(fileFormat());
  setup.durationLimit = info->duration;
  setup.alternateGroups = alternateGroups();
  auto* hinted = new (std::nothrow) AU_MP4HintedOutputStream(movie(), sdp, this, setup);
  if (hinted == nullptr) return OS_ERR_MEMORY;
  hinted_.push_back(hinted);
  *stream = hinted;
  return OS_OK;
}

int AU_MP4HintedOutputSession::setDuration(int64_t duration) {
  int result = OS_OK;
  // The hinted streams go before the base class, so units they hold back come ahead of the new
  // limit. A failure does not stop the loop; the first one is answered.
  for (AU_MP4HintedOutputStream* s : hinted_) {
    const int rc = s->setDuration(duration);
    if (result == OS_OK) result = rc;
  }
  const int limited = AU_SDPSession::setDuration(duration);
  return result != OS_OK ? result : limited;
}

int AU_MP4HintedOutputSession::close() {
  int result = OS_OK;
  for (AU_OutputStream* s : embedded_) {
    const int rc = s->close();
    if (result == OS_OK) result = rc;
  }
  embedded_.clear();
  for (AU_MP4HintedOutputStream* s : hinted_) {
    const int rc = s->close();
    if (result == OS_OK) result = rc;
    delete s;
  }
  hinted_.clear();
  if (movie() == nullptr) return OS_OK;
  if (const int rc = generateSDP(false)) return rc;
  // Has to precede the base close, which writes the file. An empty text adds no box.
  if (!getSDP().empty()) movie()->AddUserData(mp4::FourCC("hnti"), mp4::MovieSdp(getSDP()));
  const int closed = AU_SDPSession::close();
  return result != OS_OK ? result : closed;
}
