/*
 * Sets up the run's shared record, lets nested scopes register themselves on it for one cycle's
 * reads, and guards access to the main window.
 */
#include "skiffhand/auto_reply_unread/context.h"

#include "loomwright/Errors.h"
#include "skiffhand/auto_reply_unread/read_scopes.h"

#include <QCoreApplication>

namespace skiffhand::auto_reply {

// Members initialise in the header's declaration order: args and logger must stay above memory,
// and memory above queues, since the later ones are built from them.
AutoReplyContext::AutoReplyContext(AutoReplyOptions options, AutoReplyLog log, tallowmere::Clock& clock,
                                   tallowmere::RandomSource& random)
    : args(std::move(options)),
      logger(std::move(log)),
      clock(clock),
      random(random),
      memory(clock, logger, args.dedup, args.dedup_ttl_hours),
      queues(logger, memory),
      auto_reply_owner_id(QStringLiteral("auto_reply:%1:%2")
                              .arg(QCoreApplication::applicationPid())
                              .arg(random.uuid4_hex().left(8))) {}

CycleReads::CycleReads(AutoReplyContext& ctx) : ctx_(ctx), outer_(ctx.cycle_reads) { ctx_.cycle_reads = this; }

// Scopes must end in reverse order of creation, or the context is left pointing at a destroyed
// one.
CycleReads::~CycleReads() { ctx_.cycle_reads = outer_; }

const loomwright::Element& AutoReplyContext::window() const {
    if (!main_window) throw loomwright::ElementNotFoundError(QStringLiteral("未打开微信主窗口"));
    // The reference points into the optional, so it must not outlive a reset of main_window.
    return *main_window;
}

}  // namespace skiffhand::auto_reply
