/*
 * Chains objects through a pointer stored in each one, so queueing allocates nothing and an object
 * can be in one such queue at a time. Head and tail are both null when the queue is empty, and the
 * tail's link is always null.
 */
#pragma once
// First-in-first-out queue of objects that carry their own link.

#include <stddef.h>

template<class T>
class IntrusiveQueueItem
{
private:
	template<class U> friend class IntrusiveQueue;
	T next_intrusive_queue_node{nullptr};
};

template<class T>
class IntrusiveQueue
{
public:
	bool empty() const { return _head == nullptr; }
	T front() const { return _head; }
	T back() const { return _tail; }

	// Appends unless already queued (linked, or the tail).
	void push(T node)
	{
		if (node == nullptr || node->next_intrusive_queue_node != nullptr || node == _tail) {
			return;
		}

		if (_head == nullptr) {
			_head = node;
		}

		if (_tail != nullptr) {
			_tail->next_intrusive_queue_node = node;
		}

		_tail = node;
	}

	T pop()
	{
		T ret = _head;

		if (ret != nullptr) {
			_head = ret->next_intrusive_queue_node;
			// Clearing the link lets the object be pushed again, since push ignores a node whose
			// link is set.
			ret->next_intrusive_queue_node = nullptr;

			if (_head == nullptr) {
				_tail = nullptr;
			}
		}

		return ret;
	}

	bool remove(T node)
	{
		T prev = nullptr;

		for (T cur = _head; cur != nullptr; prev = cur, cur = cur->next_intrusive_queue_node) {
			if (cur == node) {
				if (prev) {
					prev->next_intrusive_queue_node = cur->next_intrusive_queue_node;

				} else {
					_head = cur->next_intrusive_queue_node;
				}

				if (_tail == cur) {
					// Removing the last node makes its predecessor the tail; for a sole node that
					// is null, matching the null head.
					_tail = prev;
				}

				cur->next_intrusive_queue_node = nullptr;
				return true;
			}
		}

		return false;
	}

	size_t size() const
	{
		size_t n = 0;

		for (T cur = _head; cur != nullptr; cur = cur->next_intrusive_queue_node) {
			n++;
		}

		return n;
	}

private:
	T _head{nullptr};
	T _tail{nullptr};
};
