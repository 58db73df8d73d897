// The framework's ordered list. Elements are copied into nodes; nodes come from
// task-memory blocks of a fixed number of nodes and go to a free list when
// removed, so steady add/remove traffic allocates nothing. Every block is freed
// when the list becomes empty.
#pragma once

#include <new>
#include <type_traits>

#include "com/task_memory.h"

typedef void* POSITION;

template <class T>
class CItemList {
  static_assert(std::is_trivially_copyable_v<T>, "nodes are freed without destructors");

 public:
  explicit CItemList(int nodesPerBlock = 10)
      : nodesPerBlock_(nodesPerBlock > 0 ? nodesPerBlock : 10) {}
  ~CItemList() { RemoveAll(); }
  CItemList(const CItemList&) = delete;
  CItemList& operator=(const CItemList&) = delete;

  // The new node's position, or null when no memory was left.
  POSITION AddTail(const T& element) {
    Node* node = NewNode();
    if (!node) return nullptr;
    new (&node->element) T(element);
    node->next = nullptr;
    node->previous = tail_;
    (tail_ ? tail_->next : head_) = node;
    tail_ = node;
    ++count_;
    return node;
  }
  POSITION GetHeadPosition() const { return head_; }
  // The element at position, which then moves on (null after the tail).
  T& GetNext(POSITION& position) const {
    Node* node = static_cast<Node*>(position);
    position = node->next;
    return node->element;
  }
  void RemoveAt(POSITION position) {
    Node* node = static_cast<Node*>(position);
    (node->previous ? node->previous->next : head_) = node->next;
    (node->next ? node->next->previous : tail_) = node->previous;
    FreeNode(node);
  }
  // The list must not be empty.
  T RemoveHead() {
    T element = head_->element;
    RemoveAt(head_);
    return element;
  }
  int GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0 || !head_ || !tail_; }
  void RemoveAll() {
    head_ = tail_ = nullptr;
    count_ = 0;
    FreeBlocks();
  }

 private:
  struct Node {
    Node* next;
    Node* previous;
    T element;
  };
  struct Block {
    Block* next;
  };

  Node* NewNode() {
    if (!free_ && !AddBlock()) return nullptr;
    Node* node = free_;
    free_ = node->next;
    return node;
  }
  void FreeNode(Node* node) {
    node->next = free_;
    free_ = node;
    if (--count_ == 0) RemoveAll();
  }
  bool AddBlock() {
    const size_t nodesOffset = (sizeof(Block) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
    auto* raw = static_cast<BYTE*>(CoTaskMemAlloc(nodesOffset + sizeof(Node) * nodesPerBlock_));
    if (!raw) return false;
    auto* block = reinterpret_cast<Block*>(raw);
    block->next = blocks_;
    blocks_ = block;
    Node* nodes = reinterpret_cast<Node*>(raw + nodesOffset);
    for (int i = nodesPerBlock_ - 1; i >= 0; --i) {
      nodes[i].next = free_;
      free_ = &nodes[i];
    }
    return true;
  }
  void FreeBlocks() {
    while (blocks_) {
      Block* next = blocks_->next;
      CoTaskMemFree(blocks_);
      blocks_ = next;
    }
    free_ = nullptr;
  }

  const int nodesPerBlock_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* free_ = nullptr;
  Block* blocks_ = nullptr;
  int count_ = 0;
};
