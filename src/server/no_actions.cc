// Stands in for the action handlers while a build has none.
#include "server/actions.h"

namespace emberly::server {

ActionOutcome RunAction(const ActionContext&) {
  return {500, "{\"error\":\"actions are not available in this build\"}", false};
}

}  // namespace emberly::server
