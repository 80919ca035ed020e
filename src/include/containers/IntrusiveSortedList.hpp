#pragma once
// Singly linked list of objects that carry their own link, kept sorted by the element's operator<=:
// a new node goes before the first element it is <= to.

#include <stddef.h>

template<class T>
class IntrusiveSortedListNode
{
private:
	template<class U> friend class IntrusiveSortedList;
	T sorted_next{nullptr};
};

template<class T>
class IntrusiveSortedList
{
public:
	bool empty() const { return _head == nullptr; }
	T head() const { return _head; }

	void add(T node)
	{
		if (_head == nullptr || *node <= *_head) {
			node->sorted_next = _head;
			_head = node;
			return;
		}

		T prev = _head;

		while (prev->sorted_next != nullptr && !(*node <= *prev->sorted_next)) {
			prev = prev->sorted_next;
		}

		node->sorted_next = prev->sorted_next;
		prev->sorted_next = node;
	}

	bool remove(T node)
	{
		T prev = nullptr;

		for (T cur = _head; cur != nullptr; prev = cur, cur = cur->sorted_next) {
			if (cur == node) {
				if (prev) {
					prev->sorted_next = cur->sorted_next;

				} else {
					_head = cur->sorted_next;
				}

				cur->sorted_next = nullptr;
				return true;
			}
		}

		return false;
	}

	size_t size() const
	{
		size_t n = 0;

		for (T cur = _head; cur != nullptr; cur = cur->sorted_next) {
			n++;
		}

		return n;
	}

	struct Iterator {
		T node;
		explicit Iterator(T n) : node(n) {}
		Iterator &operator++() { node = node->sorted_next; return *this; }
		bool operator!=(const Iterator &o) const { return node != o.node; }
		T operator*() const { return node; }
	};

	Iterator begin() const { return Iterator(_head); }
	Iterator end() const { return Iterator(nullptr); }

	// Next element after a node (for printing trees).
	static T next(T node) { return node->sorted_next; }

private:
	T _head{nullptr};
};
