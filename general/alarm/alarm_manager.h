// Operator-facing alarms from a fixed table, raised with up to two texts and passed to
// every registered listener. One manager per process, shared by every engine in it:
// it lives from the first MAB_alarmInit to the MAB_alarmShutdown that balances the last one.
#pragma once

#include <cstdint>

enum ALA_AlarmState : int32_t { ALA_CLEARED = 0, ALA_RAISED = 1, ALA_EVENT = 2 };

struct ALA_ProductInfo {
  int32_t words[2];
  char productName[18];
  char versionName[127];
  char version[23];
};

struct ALA_AlarmRecord {
  int32_t id;
  char label[128];
  ALA_ProductInfo product;
  char date[32];     // UTC, "2024-05-01T12:00:00Z"
  int32_t severity;  // 1 fatal, 2 error, 3 warning, 4 information; 0 for an unknown id
  char information[128];
  int32_t state;
};

class ALA_AlarmListener {
 public:
  // Runs under the manager's lock: a listener must not raise alarms itself.
  virtual void onAlarm(const ALA_AlarmRecord& record) = 0;

 protected:
  ~ALA_AlarmListener() = default;
};

class ALA_AlarmPoller {
 public:
  // Called once a second from the notification thread.
  virtual void poll() = 0;

 protected:
  ~ALA_AlarmPoller() = default;
};

// Severity, label and information of an alarm filled with its texts.
void ALA_lookup(int32_t id, const char* text1, const char* text2, ALA_AlarmRecord* record);

// 0 for the first user; 1 for a later one (counted, the first product record stays) or
// when the thread cannot be started (not counted).
int MAB_alarmInit(const ALA_ProductInfo* product);
// 0 when a user leaves (the last one destroys the manager with its alarms and
// listeners); 1 when there is none.
int MAB_alarmShutdown();
// 0 notified; 1 ignored: no manager, an alarm raised already, or cleared while not raised.
int MAB_raiseAlarm(int32_t id, int32_t state, const char* text1, const char* text2);
int MAB_addAlarmListener(ALA_AlarmListener* listener);
// 0 removed, 1 when it was not registered.
int MAB_removeAlarmListener(ALA_AlarmListener* listener);
int MAB_addAlarmPoller(ALA_AlarmPoller* poller);
