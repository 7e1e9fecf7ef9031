/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: lists. */
#ifndef VXSIM_LIST_H
#define VXSIM_LIST_H

#include <vxsim/compiler.h>
#include <vxsim/bits.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- lists ---- */
struct list_head {
	/* The list is a ring in which the head is a list_head like the entries. An empty head points
	   at itself, so adding and removing need no NULL checks. */
	struct list_head *next, *prev;
};
struct hlist_head {
	struct hlist_node *first;
};
struct hlist_node {
	/* pprev holds the address of the pointer that leads here, either the previous node's next or
	   the head's first, so the first node needs no special case on removal. */
	struct hlist_node *next, **pprev;
};
/* Distinct non-NULL values, so that following a removed entry faults and the address tells which
   of its two links was used. */
#define LIST_POISON1 ((struct list_head *)(0x100 + 0xdead000000000000UL))
#define LIST_POISON2 ((struct list_head *)(0x122 + 0xdead000000000000UL))
#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)
static inline void INIT_LIST_HEAD(struct list_head *list)
{
	WRITE_ONCE(list->next, list);
	list->prev = list;
}
static inline void __list_add(struct list_head *entry, struct list_head *prev,
			      struct list_head *next)
{
	/* prev->next is stored last, after the entry has its own links, so a forward walk does not
	   meet an entry that is not linked up. */
	next->prev = entry;
	entry->next = next;
	entry->prev = prev;
	WRITE_ONCE(prev->next, entry);
}
static inline void list_add_tail(struct list_head *entry, struct list_head *head)
{
	/* head->prev is the tail. On an empty list it is the head itself, and the entry lands between
	   the head and itself. */
	__list_add(entry, head->prev, head);
}
static inline void __list_del(struct list_head *prev, struct list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}
static inline void __list_del_entry(struct list_head *entry)
{
	__list_del(entry->prev, entry->next);
}
/* The poisoned entry is not an empty list and must not be deleted a second time; use list_del_init
   where it may be tested or removed again. */
static inline void list_del(struct list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}
static inline void list_del_init(struct list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}
static inline int list_empty(const struct list_head *head)
{
	return READ_ONCE(head->next) == head;
}
#define list_entry(ptr, type, member) container_of(ptr, type, member)
/* On an empty list this yields a pointer computed from the head, not NULL, so check list_empty
   first. */
#define list_first_entry(ptr, type, member) list_entry((ptr)->next, type, member)
#define list_next_entry(pos, member) list_entry((pos)->member.next, __typeof__(*(pos)), member)
#define list_entry_is_head(pos, head, member) (&pos->member == (head))
/* After a full walk pos is computed from the head and is no real element. The body must not free
   pos, as the step reads its next. */
#define list_for_each_entry(pos, head, member) \
	for (pos = list_first_entry(head, __typeof__(*pos), member); \
	     !list_entry_is_head(pos, head, member); pos = list_next_entry(pos, member))
/* n is read before the body runs, so the body may unlink and free pos, but not n. */
#define list_for_each_entry_safe(pos, n, head, member) \
	for (pos = list_first_entry(head, __typeof__(*pos), member), \
	     n = list_next_entry(pos, member); \
	     !list_entry_is_head(pos, head, member); pos = n, n = list_next_entry(n, member))
#define HLIST_HEAD_INIT { .first = NULL }

#ifdef __cplusplus
}
#endif
#endif
