/*
 * Hands out output buffers from one GstBufferPool, which is replaced by a larger pool when a
 * request exceeds its buffer size. The allocator and its parameters live outside that pool, so
 * they survive both a replacement and a clear.
 */
#include "lentavotempo_pool.h"

void lentavo_output_pool_set_allocator(LentavoOutputPool* pool, GstAllocator* allocator,
                                       const GstAllocationParams* params)
{
    gst_clear_object(&pool->allocator);
    pool->allocator = allocator != NULL ? gst_object_ref(allocator) : NULL;
    if (params != NULL) {
        pool->params = *params;
    } else {
        gst_allocation_params_init(&pool->params);
    }
}

void lentavo_output_pool_clear(LentavoOutputPool* pool)
{
    if (pool->pool != NULL) {
        gst_buffer_pool_set_active(pool->pool, FALSE);
        gst_clear_object(&pool->pool);
    }
    pool->size = 0;
}

static gboolean grow(LentavoOutputPool* pool, gsize bytes)
{
    /* Read before the clear, which zeroes size. With size 4096, a request for 5000 bytes makes
       8192 and one for 10000 makes 10000. */
    const gsize size = MAX(bytes, pool->size * 2);
    lentavo_output_pool_clear(pool);
    GstBufferPool* made = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(made);
    /* No upper bound: downstream may hold any number of buffers. */
    gst_buffer_pool_config_set_params(config, NULL, (guint)size, 0, 0);
    gst_buffer_pool_config_set_allocator(config, pool->allocator, &pool->params);
    if (!gst_buffer_pool_set_config(made, config) || !gst_buffer_pool_set_active(made, TRUE)) {
        /* The old pool is already gone and size is 0, so the next request tries to grow again. */
        gst_object_unref(made);
        return FALSE;
    }
    pool->pool = made;
    pool->size = size;
    return TRUE;
}

GstFlowReturn lentavo_output_pool_acquire(LentavoOutputPool* pool, gsize bytes, GstBuffer** buffer)
{
    /* The pool's configuration takes a guint, so the cast in grow() would cut a larger request. */
    if (bytes > G_MAXUINT) {
        return GST_FLOW_ERROR;
    }
    if ((pool->pool == NULL || bytes > pool->size) && !grow(pool, bytes)) {
        return GST_FLOW_ERROR;
    }
    const GstFlowReturn result = gst_buffer_pool_acquire_buffer(pool->pool, buffer, NULL);
    if (result == GST_FLOW_OK) {
        /* The pool restores the full size when the buffer comes back. */
        gst_buffer_set_size(*buffer, (gssize)bytes);
    }
    return result;
}
