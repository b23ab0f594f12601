// The framework's base-class kit: what filters are built from. Each header below opens with its
// contract to subclasses.
//
// Time words, used the same way in every header and source of the kit:
// - reference time: the value of the graph's reference clock (IReferenceClock::GetTime), in
//   REFERENCE_TIME units (100 ns). It only ever increases.
// - base time (tStart of IMediaFilter::Run): the reference time at which stream time 0 is
//   presented.
// - stream time: reference time - base time, scaled by the playback rate when compared with
//   sample times: a sample stamped t (IMediaSample::GetTime) is due when
//       reference time >= base time + t / rate.
//   Sample times are stream times; they restart near 0 after every new segment.
// - segment start: the tStart of the last IPin::NewSegment, the media position at which the
//   current segment's stream time 0 lies.
// - media time: a position in the media, segment start + stream time. IMediaSample's "media
//   times" are free values that a filter may attach to a sample (frame numbers, positions).
#pragma once

#include <dshow.h>

#include "streams/wxutil.h"
#include "streams/mtype.h"
#include "streams/amfilter.h"
#include "streams/amalloc.h"
#include "streams/refclock.h"
#include "streams/posthru.h"
#include "streams/renderer.h"
#include "streams/transfrm.h"
#include "streams/asyncrdr.h"
#include "streams/source.h"
#include "streams/pstream.h"
