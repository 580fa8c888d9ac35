/* Events: the event control blocks at [0x120] (28 bytes each, count = [0x124] / 28),
 * addressed by descriptors 0xF1000000 | index. */
#include "kernel.h"

/* Signals pass through a table of blocks, each with a status that moves from free to disabled when
   opened, to enabled, and to ready on delivery. A successful test or wait consumes the delivery by
   moving ready back to enabled. Delivery skips blocks that are not enabled, so an opened event
   must be enabled before it can fire. The table's address and byte size are read from RAM on every
   call. */
static struct evcb *evcb_table(u32 *count)
{
    *count = RAM32(TT_EVCB + 4) / EVCB_SIZE;
    return (struct evcb *)RAM32(TT_EVCB);
}

/* The block a descriptor names, or 0 for an index past the table. */
static struct evcb *evcb_of(u32 event)
{
    u32 count;
    struct evcb *table = evcb_table(&count);
    /* The low 16 bits select the block, so 0xF1000002 gives index 2. */
    u32 index = event & 0xFFFF;
    if (!table || index >= count)
        return 0;
    return &table[index];
}

int get_free_EvCB_slot(void)
{
    u32 count;
    struct evcb *table = evcb_table(&count);
    for (u32 i = 0; table && i < count; i++)
        if (table[i].status == EV_FREE)
            return (int)i;
    return -1;
}

/* Interrupts stay masked from the search to the status write, so a handler cannot claim the same
   slot. Returns 0xFFFFFFFF when no block is free. */
u32 OpenEvent(u32 class_id, u32 kind, u32 mode, void (*func)(void))
{
    u32 sr = k_irq_save();
    int i = get_free_EvCB_slot();
    u32 result = 0xFFFFFFFF;
    if (i >= 0) {
        u32 count;
        struct evcb *e = &evcb_table(&count)[i];
        e->class_id = class_id;
        e->kind = kind;
        e->mode = mode;
        e->func = func;
        e->status = EV_DISABLED;
        result = 0xF1000000 | (u32)i;
    }
    k_irq_restore(sr);
    return result;
}

int CloseEvent(u32 event)
{
    struct evcb *e = evcb_of(event);
    if (e)
        e->status = EV_FREE;
    return 1;
}

/* Enabling an event that is already ready discards its pending delivery. */
int EnableEvent(u32 event)
{
    struct evcb *e = evcb_of(event);
    if (e && e->status != EV_FREE)
        e->status = EV_ENABLED;
    return 1;
}

int DisableEvent(u32 event)
{
    struct evcb *e = evcb_of(event);
    if (e && e->status != EV_FREE)
        e->status = EV_DISABLED;
    return 1;
}

int TestEvent(u32 event)
{
    struct evcb *e = evcb_of(event);
    if (!e)
        return 0;
    u32 sr = k_irq_save();
    int ready = e->status == EV_READY;
    if (ready)
        e->status = EV_ENABLED;
    k_irq_restore(sr);
    return ready;
}

/* A callback event never becomes ready, so waiting on one (or on a disabled or free one)
 * returns 0 at once instead of hanging. */
int WaitEvent(u32 event)
{
    /* The status changes from interrupt context, so volatile forces a fresh read on each pass. */
    volatile struct evcb *e = evcb_of(event);
    if (!e || e->mode == EV_MODE_CALLBACK)
        return 0;
    for (;;) {
        u32 status = e->status;
        if (status == EV_READY)
            break;
        if (status != EV_ENABLED)
            return 0;
    }
    u32 sr = k_irq_save();
    e->status = EV_ENABLED;
    k_irq_restore(sr);
    return 1;
}

/* Deliveries are not counted: a ready block is skipped until consumed. Callback blocks stay
   enabled and run inside the caller, possibly an interrupt handler. */
int DeliverEvent(u32 class_id, u32 kind)
{
    u32 count;
    struct evcb *table = evcb_table(&count);
    for (u32 i = 0; table && i < count; i++) {
        struct evcb *e = &table[i];
        if (e->status != EV_ENABLED || e->class_id != class_id || e->kind != kind)
            continue;
        if (e->mode == EV_MODE_READY)
            e->status = EV_READY;
        else if (e->mode == EV_MODE_CALLBACK && e->func)
            e->func();
    }
    return 0;
}

/* Withdraws deliveries not yet consumed; the events stay enabled. */
int UnDeliverEvent(u32 class_id, u32 kind)
{
    u32 count;
    struct evcb *table = evcb_table(&count);
    for (u32 i = 0; table && i < count; i++) {
        struct evcb *e = &table[i];
        if (e->status == EV_READY && e->mode == EV_MODE_READY && e->class_id == class_id &&
            e->kind == kind)
            e->status = EV_ENABLED;
    }
    return 0;
}
