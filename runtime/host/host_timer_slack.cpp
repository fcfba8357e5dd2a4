/*
 * Sets and reads per-thread timer slack through prctl.
 */
#include "runtime/host/host_timer_slack.h"

#include <sys/prctl.h>

bool host_keep_timer_precision()
{
    // Passing 0 would restore the default slack.
    return prctl(PR_SET_TIMERSLACK, 1ul, 0ul, 0ul, 0ul) == 0;
}

unsigned long long host_timer_slack_ns()
{
    int r = prctl(PR_GET_TIMERSLACK, 0ul, 0ul, 0ul, 0ul);
    // Cast unchecked, -1 would become a huge value.
    return r < 0 ? 0 : static_cast<unsigned long long>(r);
}
