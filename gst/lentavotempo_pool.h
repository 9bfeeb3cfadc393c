/*
 * Output buffers for a transform whose output length varies from block to
 * block: one pool, regrown (to at least twice its size) only when a block
 * needs more than its buffers hold, so a steady stream allocates nothing.
 */
#ifndef LENTAVOTEMPO_POOL_H
#define LENTAVOTEMPO_POOL_H

#include <gst/gst.h>

G_BEGIN_DECLS

typedef struct {
    GstBufferPool* pool;
    gsize size; /* of each buffer in the pool */
    GstAllocator* allocator;
    GstAllocationParams params;
} LentavoOutputPool;

/* Uses the allocator and parameters the allocation query settled on (NULL
 * for the default); takes effect at the next growth. */
void lentavo_output_pool_set_allocator(LentavoOutputPool* pool, GstAllocator* allocator,
                                       const GstAllocationParams* params);

/* A buffer of exactly `bytes` (> 0) bytes from the pool. */
GstFlowReturn lentavo_output_pool_acquire(LentavoOutputPool* pool, gsize bytes, GstBuffer** buffer);

/* Releases the pool; buffers still out are freed when they come back. */
void lentavo_output_pool_clear(LentavoOutputPool* pool);

G_END_DECLS

#endif /* LENTAVOTEMPO_POOL_H */
