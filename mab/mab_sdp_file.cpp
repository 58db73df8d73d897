/*
 * Builds the SDP text with a session object of its own, apart from the one that sends media. Each
 * planned stream is created and opened with its configuration, all are closed, and only then is
 * the text generated and written to the file.
 */
#include "mab/mab_sdp_file.h"

#include "general/sap/au_sdp_session.h"

int32_t MAB_WriteSdpFile(const MAB_OutputParams& output, const MAB_AdvancedOutputParams& advanced,
                         bool simpleMode, const std::vector<MAB_PlannedStream>& plan) {
  AU_SDPSession session;
  session.setSessionName(output.sessionName);
  session.setConnectionAddress(output.address);
  session.setTTL(output.ttl);
  session.setRtcp(advanced.sdpOption != 0);
  session.setEmbedLocalStreams(simpleMode);
  if (advanced.playerBufferDelaySet) session.setBufferDelay(advanced.playerBufferDelay);
  if (int result = session.open()) return result;
  std::vector<AU_OutputStream*> streams;
  for (const MAB_PlannedStream& planned : plan) {
    // A copy, because the plan is const and the description needs the configuration's address.
    AU_StreamInfo info = planned.info;
    info.config = &planned.config;
    AU_OutputStream* stream = nullptr;
    if (int result = session.createStream(&info, &stream)) return result;
    if (int result = stream->open(&planned.config)) return result;
    streams.push_back(stream);
  }
  session.setDuration(0);
  for (AU_OutputStream* stream : streams) stream->close();
  int result = session.generateSDP(true);
  // Written only if generating succeeded, and before close, while the session's text is still
  // there.
  if (result == 0) result = AU_WriteSDPFile(output.sdpFileName, session.getSDP());
  session.close();
  return result;
}
