#include "core/process_start.hpp"

#include <ctime>

#include "core/config.hpp"
#include "core/proxy.hpp"

namespace kestrin::core {

void prepare_process() {
  (void)config();
  // The C library's first reading of the time zone loads the zone and sets its state; done
  // here, the later conversions (the ZIP reader's file times, on import threads) only find it.
  ::tzset();
  (void)proxy_settings();
}

}  // namespace kestrin::core
