/*
 * Events are created through the boot services with a notify function that appends its recorder's
 * id to a shared list, so the list shows who ran and in what order. The tests signal directly,
 * through an event group or by a firmware phase change, and check how task priority level (TPL),
 * closing and queueing decide whether and when a notify runs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/guids.h"
#include "sim/firmware/firmware.h"

namespace {

// Passed as the notify context by address, so it must outlive the event.
struct Recorder {
  EFI_BOOT_SERVICES* bs;
  std::vector<int>* order;
  int id;
  bool closeSelf = false;
  int calls = 0;
};

void EFIAPI RecordNotify(EFI_EVENT event, void* context) {
  auto* r = static_cast<Recorder*>(context);
  ++r->calls;
  r->order->push_back(r->id);
  // Closes the event while its own notify is still running, which the firmware has to survive.
  if (r->closeSelf) r->bs->CloseEvent(event);
}

class EventsTest : public ::testing::Test {
 protected:
  sim::Firmware fw;
  // Initialized from fw, which must therefore stay declared above it.
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  std::vector<int> order;
};

TEST_F(EventsTest, GroupRunsHigherTplFirstThenSignalOrder) {
  Recorder a{bs, &order, 1}, b{bs, &order, 2}, c{bs, &order, 3};
  EFI_EVENT ea, eb, ec;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &a, &kEventGroupReadyToBootGuid, &ea);
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecordNotify, &b, &kEventGroupReadyToBootGuid, &eb);
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &c, &kEventGroupReadyToBootGuid, &ec);
  fw.SignalReadyToBoot();
  // b is second to be created but has the higher TPL, so it leads; a and c share a level and keep
  // their order.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  // Signalling one member signals the group.
  bs->SignalEvent(ec);
  EXPECT_EQ(order.size(), 6u);
}

TEST_F(EventsTest, ClosedEventIsNeverNotifiedAgainEvenWhenClosedInsideItsNotify) {
  Recorder self{bs, &order, 1, /*closeSelf=*/true}, other{bs, &order, 2};
  EFI_EVENT es, eo;
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &self, &kEventGroupReadyToBootGuid, &es);
  bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &other, &kEventGroupReadyToBootGuid, &eo);
  fw.SignalReadyToBoot();
  fw.SignalReadyToBoot();
  EXPECT_EQ(self.calls, 1);
  EXPECT_EQ(other.calls, 2);
  // The closed handle must still be recognized as stale, so both calls return an error.
  EXPECT_EQ(bs->CloseEvent(es), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->SignalEvent(es), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, QueuedEventClosedBeforeTplDropsDoesNotRun) {
  Recorder r{bs, &order, 1};
  EFI_EVENT e;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &r, &e);
  // TPL_NOTIFY is above the event's TPL_CALLBACK, so the signal below only queues the notify;
  // restoring the level would run it had the close not removed it.
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(e);
  EXPECT_EQ(r.calls, 0);
  bs->CloseEvent(e);
  bs->RestoreTPL(old);
  EXPECT_EQ(r.calls, 0);
}

TEST_F(EventsTest, CreateRejectsMissingNotifyAndBadTpl) {
  EFI_EVENT e;
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &e), EFI_INVALID_PARAMETER);
  Recorder r{bs, &order, 1};
  // A notify has to run above application level, so TPL_APPLICATION is refused.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, RecordNotify, &r, &e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &r, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, ExitBootServicesTypeJoinsTheExitGroup) {
  Recorder r{bs, &order, 1};
  EFI_EVENT e;
  // No group is named here: the event type alone ties it to ExitBootServices.
  ASSERT_EQ(bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, &r, &e), EFI_SUCCESS);
  fw.ExitBootServices();
  EXPECT_EQ(r.calls, 1);
}

}  // namespace
