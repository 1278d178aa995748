// SPDX-License-Identifier: Apache-2.0
#include "clipboard/data_control_protocol.h"

#include <wayland-client-protocol.h>  // wl_seat_interface

namespace clipboard::datacontrol {
namespace {

// Signatures as libwayland reads them: "n" a new object, "o" an object ("?"
// when it may be null), "s" a string, "h" a file descriptor; a leading number
// is the version that brought the message. `types` names the interface of
// each object argument, null for the others.

// ext-data-control-v1: every message since version 1.
extern const wl_interface extManager;
extern const wl_interface extDevice;
extern const wl_interface extSource;
extern const wl_interface extOffer;

const wl_interface* extCreateSourceTypes[] = {&extSource};
const wl_interface* extGetDeviceTypes[] = {&extDevice, &wl_seat_interface};
const wl_interface* extSourceArg[] = {&extSource};
const wl_interface* extNewOfferArg[] = {&extOffer};
const wl_interface* extOfferArg[] = {&extOffer};
const wl_interface* noObjects[] = {nullptr, nullptr};

const wl_message extManagerRequests[] = {
    {"create_data_source", "n", extCreateSourceTypes},
    {"get_data_device", "no", extGetDeviceTypes},
    {"destroy", "", nullptr},
};
const wl_message extDeviceRequests[] = {
    {"set_selection", "?o", extSourceArg},
    {"destroy", "", nullptr},
    {"set_primary_selection", "?o", extSourceArg},
};
const wl_message extDeviceEvents[] = {
    {"data_offer", "n", extNewOfferArg},
    {"selection", "?o", extOfferArg},
    {"finished", "", nullptr},
    {"primary_selection", "?o", extOfferArg},
};
const wl_message sourceRequests[] = {
    {"offer", "s", noObjects},
    {"destroy", "", nullptr},
};
const wl_message sourceEvents[] = {
    {"send", "sh", noObjects},
    {"cancelled", "", nullptr},
};
const wl_message offerRequests[] = {
    {"receive", "sh", noObjects},
    {"destroy", "", nullptr},
};
const wl_message offerEvents[] = {
    {"offer", "s", noObjects},
};

const wl_interface extManager = {"ext_data_control_manager_v1", 1, 3, extManagerRequests, 0, nullptr};
const wl_interface extDevice = {"ext_data_control_device_v1", 1, 3, extDeviceRequests, 4, extDeviceEvents};
const wl_interface extSource = {"ext_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents};
const wl_interface extOffer = {"ext_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents};

// zwlr-data-control-unstable-v1, version 2: the primary selection came with
// version 2.
extern const wl_interface wlrManager;
extern const wl_interface wlrDevice;
extern const wl_interface wlrSource;
extern const wl_interface wlrOffer;

const wl_interface* wlrCreateSourceTypes[] = {&wlrSource};
const wl_interface* wlrGetDeviceTypes[] = {&wlrDevice, &wl_seat_interface};
const wl_interface* wlrSourceArg[] = {&wlrSource};
const wl_interface* wlrNewOfferArg[] = {&wlrOffer};
const wl_interface* wlrOfferArg[] = {&wlrOffer};

const wl_message wlrManagerRequests[] = {
    {"create_data_source", "n", wlrCreateSourceTypes},
    {"get_data_device", "no", wlrGetDeviceTypes},
    {"destroy", "", nullptr},
};
const wl_message wlrDeviceRequests[] = {
    {"set_selection", "?o", wlrSourceArg},
    {"destroy", "", nullptr},
    {"set_primary_selection", "2?o", wlrSourceArg},
};
const wl_message wlrDeviceEvents[] = {
    {"data_offer", "n", wlrNewOfferArg},
    {"selection", "?o", wlrOfferArg},
    {"finished", "", nullptr},
    {"primary_selection", "2?o", wlrOfferArg},
};

const wl_interface wlrManager = {"zwlr_data_control_manager_v1", 2, 3, wlrManagerRequests, 0, nullptr};
const wl_interface wlrDevice = {"zwlr_data_control_device_v1", 2, 3, wlrDeviceRequests, 4, wlrDeviceEvents};
const wl_interface wlrSource = {"zwlr_data_control_source_v1", 2, 2, sourceRequests, 2, sourceEvents};
const wl_interface wlrOffer = {"zwlr_data_control_offer_v1", 2, 2, offerRequests, 1, offerEvents};

}  // namespace

const Protocol kExt = {&extManager, &extDevice, &extSource, &extOffer, 1};
const Protocol kWlr = {&wlrManager, &wlrDevice, &wlrSource, &wlrOffer, 2};

}  // namespace clipboard::datacontrol
