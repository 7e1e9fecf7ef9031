// SPDX-License-Identifier: GPL-2.0
/*
 * A session object with a time-out timer, a work item and a use count.
 * Built with EMIO_BUG, ending a session frees it with the timer and the
 * work still armed, and closing one counts the close after the free.
 */
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/timer.h>
#include <linux/workqueue.h>

struct session {
	struct timer_list timeout;
	struct work_struct flush;
	int uses;
};

static int session_ends;

static void session_timeout(struct timer_list *t)
{
	struct session *s = from_timer(s, t, timeout);

	s->uses = 0;
}

static void session_flush(struct work_struct *work)
{
	struct session *s = container_of(work, struct session, flush);

	s->uses++;
}

/* what: 0 arms the time-out, 1 queues the flush */
void *emio_session_start(int what)
{
	struct session *s = kzalloc(sizeof(*s), GFP_KERNEL);

	if (!s)
		return NULL;
	timer_setup(&s->timeout, session_timeout, 0);
	INIT_WORK(&s->flush, session_flush);
	if (what == 0)
		mod_timer(&s->timeout, jiffies + HZ);
	else if (what == 1)
		schedule_work(&s->flush);
	return s;
}

void emio_session_end(void *p)
{
	struct session *s = p;

#ifndef EMIO_BUG
	del_timer_sync(&s->timeout);
	cancel_work_sync(&s->flush);
#endif
	kfree(s);
	session_ends++;
}

void emio_session_close(void *p)
{
	struct session *s = p;

#ifdef EMIO_BUG
	kfree(s);
	s->uses++;
#else
	s->uses++;
	kfree(s);
#endif
}

MODULE_LICENSE("GPL");
