// For the Wi-Fi tests and the frame bridge's benchmark: the device's side of Wi-Fi on
// the simulated board, started as the firmware starts it (the link service, the network
// stack's start-up hook, the Wi-Fi service), with the main processor's stand-in on the
// link and its Wi-Fi client.
#pragma once

#include "mainproc/main_processor.h"
#include "mainproc/wifi_client.h"

namespace wifisim {

struct Device {
    sim::mainproc::MainProcessor* peer = nullptr;
    sim::mainproc::WifiClient* client = nullptr;
};

// On the simulated CPU, from a task, before anything else uses the link. Returns at
// once: the link's handshake runs on (peer->wait_synced waits for it).
Device start_device();

}  // namespace wifisim
