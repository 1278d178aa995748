// SPDX-License-Identifier: Apache-2.0
// Stand-in implementations are added per class.
