// Alerts kept in the climate database, so the list outlives a restart.
#pragma once

#include <memory>

#include "alerts/alerts.h"

namespace emberly::climate {
class Log;
}

namespace emberly::alerts {

/// log outlives the store.
std::unique_ptr<Store> ClimateStore(climate::Log& log);

}  // namespace emberly::alerts
