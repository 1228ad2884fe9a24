# The Thread-Metric yardstick's layout around THREAD_METRIC_DIR (the suite's sources): the
# trigger and porting header every kernel is built with in ../common, the peer kernels'
# prebuilt images in ../images/<kernel>/. Each test reports one figure every
# THREAD_METRIC_PERIOD_S seconds, as the peer images do.
get_filename_component(THREAD_METRIC_COMMON_DIR ${THREAD_METRIC_DIR}/../common ABSOLUTE)
get_filename_component(THREAD_METRIC_PEER_IMAGES_DIR ${THREAD_METRIC_DIR}/../images ABSOLUTE)
set(THREAD_METRIC_PERIOD_S 3)
